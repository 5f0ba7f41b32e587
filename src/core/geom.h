// Vectors of three floats.
#ifndef KM_GEOM_H
#define KM_GEOM_H

#include <cmath>

// Component arithmetic returns new vectors and leaves its operands unchanged, while both length
// methods are built on the dot product.
struct vec {
    float x, y, z;
    vec() : x(0), y(0), z(0) {}
    vec(float x, float y, float z) : x(x), y(y), z(z) {}
    // i must be 0, 1 or 2; it counts floats on from x, so the declaration order matters.
    float &operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    vec operator+(const vec &o) const { return vec(x + o.x, y + o.y, z + o.z); }
    vec operator-(const vec &o) const { return vec(x - o.x, y - o.y, z - o.z); }
    vec operator*(float k) const { return vec(x * k, y * k, z * k); }
    float dot(const vec &o) const { return x * o.x + y * o.y + z * o.z; }
    float squaredlen() const { return dot(*this); }
    float magnitude() const { return sqrtf(squaredlen()); }
};

#endif
