// Explosion spheres and lightning bolts, drawn as geometry inside the particle loop.
#include "effects.h"

// Nothing is drawn for them until their meshes and textures exist.
void fxspherelistbegin() {}
void fxdrawsphere(const fxparticle &part, const vec &p, float t, int r, int g, int b, int blend) {
    (void)part;
    (void)p;
    (void)t;
    (void)r;
    (void)g;
    (void)b;
    (void)blend;
}
void fxspherelistend() {}
void fxlightninglistbegin() {}
void fxdrawlightning(const fxparticle &part, const vec &from, const vec &to, float size, float tx, float ty,
                     float ts) {
    (void)part;
    (void)from;
    (void)to;
    (void)size;
    (void)tx;
    (void)ty;
    (void)ts;
}
void fxlightninglistend() {}
