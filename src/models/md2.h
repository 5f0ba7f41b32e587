// md2 models: the file reader, the load of a model folder, the built-in animation frames.
#ifndef KM_MD2_H
#define KM_MD2_H

#include <cstddef>

#include "md2normals.h"
#include "vertmodel.h"

struct md2meshgroup : meshgroup {
    // Reads the file through the data path; false when it cannot be read or is not a sound md2.
    bool readfile(const char *path);
    // The same from bytes in memory (what readfile reads the file into); why names what was wrong
    // when the data is refused.
    bool readbytes(const unsigned char *data, size_t len, const char *&why);
};

struct md2part : vertpart {
    md2part(vertmodel *m, int i) : vertpart(m, i) {}
    void defaultframes(animchoice &choice, int anim, int varseed, dynent *d) override;
};

struct md2 : vertmodel {
    explicit md2(const char *n) : vertmodel(n) {}
    void growbox(int frame, vec &centre, vec &half, modelmount &attached) override;
    bool loadfiles() override;
    int modelkind() override { return 1; }
    meshgroup *openmeshfile(const char *path) override;
    void drawparts(int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
                   modelmount *attached, const vec &lightdir, const vec &campos, const float *fogplane) override;
};
extern md2 *md2underload; // while its md2.cfg runs


#endif
