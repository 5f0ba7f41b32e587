// md3 models: the file reader (several surfaces, whole vertex frames, tags), the load of a model
// folder with its md3.cfg parts, and the drawing of a body with what it carries at its tags.
#ifndef KM_MD3_H
#define KM_MD3_H

#include <cstddef>

#include "vertmodel.h"

struct md3meshgroup : meshgroup {
    // Reads the file through the data path; false when it cannot be read or is refused.
    bool readfile(const char *path);
    // The same from bytes in memory. False with why none: not an md3 header (the caller prints
    // "md3: corrupted header"); false with why set: the header is sound but the rest is not.
    bool readbytes(const unsigned char *data, size_t len, const char *&why);
};

struct md3 : vertmodel {
    explicit md3(const char *n) : vertmodel(n) {}
    void growbox(int frame, vec &centre, vec &half, modelmount &attached) override;
    bool loadfiles() override;
    int modelkind() override { return 2; }
    meshgroup *openmeshfile(const char *path) override;
    bool defaultpart() override;
    void drawparts(int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
                   modelmount *attached, const vec &lightdir, const vec &campos, const float *fogplane) override;
};

// The unit normal of an md3 packed normal (low byte longitude, high byte latitude), y mirrored.
vec md3normal(int packed);
// The tag name carried at an attachment's tag number (0 weapon, 1 shield, 2 power-up), or none.
const char *md3mounttag(int tag);

#endif
