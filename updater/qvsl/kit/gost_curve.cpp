/*
 * Takes and returns affine points but computes in Jacobian form, so a whole scalar multiplication
 * needs one field inversion, done in toAffine at the end. init has to succeed first, because the
 * other methods rely on the fields, coefficients and base point it stores. Both multiplications
 * fill tables of small multiples, then walk the scalar four bits at a time through dbl and sum.
 */
#include "gost_curve.h"

#include "secure_clear.h"

namespace VXUPD {
namespace gost {

// a_ and b_ are stored in Montgomery form but g_ in plain numbers, because onCurve and toJacobian
// convert points themselves. The check of g_ comes last since it reads fp_, a_ and b_.
bool Curve::init(const CurveParams& params) {
    U256 p = u256FromBigEndian(params.p);
    U256 q = u256FromBigEndian(params.q);
    if (!fp_.init(p) || !fq_.init(q)) return false;
    U256 a = u256FromBigEndian(params.a);
    U256 b = u256FromBigEndian(params.b);
    if (u256Compare(a, p) >= 0 || u256Compare(b, p) >= 0) return false;
    a_ = fp_.toForm(a);
    b_ = fp_.toForm(b);
    g_.x = u256FromBigEndian(params.x);
    g_.y = u256FromBigEndian(params.y);
    g_.infinity = false;
    return onCurve(g_);
}

bool Curve::onCurve(const AffinePoint& point) const {
    if (point.infinity) return false;
    const U256& p = fp_.modulus();
    if (u256Compare(point.x, p) >= 0 || u256Compare(point.y, p) >= 0) return false;
    U256 x = fp_.toForm(point.x);
    U256 y = fp_.toForm(point.y);
    U256 left = fp_.sqr(y);
    U256 right = fp_.add(fp_.mul(fp_.add(fp_.sqr(x), a_), x), b_);
    return u256Equal(left, right);
}

JacobianPoint Curve::toJacobian(const AffinePoint& p) const {
    if (p.infinity) return JacobianPoint{};
    return JacobianPoint{fp_.toForm(p.x), fp_.toForm(p.y), fp_.one()};
}

AffinePoint Curve::toAffine(const JacobianPoint& p) const {
    // The affine point is (x / z^2, y / z^3); z = 0 has no inverse, so infinity is answered first.
    if (u256IsZero(p.z)) return AffinePoint{{}, {}, true};
    U256 zi = fp_.inverse(p.z);
    U256 zi2 = fp_.sqr(zi);
    AffinePoint r;
    r.x = fp_.fromForm(fp_.mul(p.x, zi2));
    r.y = fp_.fromForm(fp_.mul(p.y, fp_.mul(zi2, zi)));
    r.infinity = false;
    return r;
}

JacobianPoint Curve::dbl(const JacobianPoint& p) const {
    if (u256IsZero(p.z) || u256IsZero(p.y)) return JacobianPoint{};
    U256 xx = fp_.sqr(p.x);
    U256 yy = fp_.sqr(p.y);
    U256 yyyy = fp_.sqr(yy);
    U256 zz = fp_.sqr(p.z);
    // s = 4xy^2 and m = 3x^2 + az^4 give x' = m^2 - 2s, y' = m(s - x') - 8y^4 and z' = 2yz.
    U256 s = fp_.mul(p.x, yy);
    s = fp_.add(s, s);
    s = fp_.add(s, s);
    U256 m = fp_.add(fp_.add(xx, xx), xx);
    m = fp_.add(m, fp_.mul(a_, fp_.sqr(zz)));
    JacobianPoint r;
    r.x = fp_.sub(fp_.sqr(m), fp_.add(s, s));
    U256 y8 = fp_.add(yyyy, yyyy);
    y8 = fp_.add(y8, y8);
    y8 = fp_.add(y8, y8);
    r.y = fp_.sub(fp_.mul(m, fp_.sub(s, r.x)), y8);
    U256 yz = fp_.mul(p.y, p.z);
    r.z = fp_.add(yz, yz);
    return r;
}

JacobianPoint Curve::sum(const JacobianPoint& p, const JacobianPoint& q) const {
    if (u256IsZero(p.z)) return q;
    if (u256IsZero(q.z)) return p;
    U256 z1z1 = fp_.sqr(p.z);
    U256 z2z2 = fp_.sqr(q.z);
    U256 u1 = fp_.mul(p.x, z2z2);
    U256 u2 = fp_.mul(q.x, z1z1);
    U256 s1 = fp_.mul(p.y, fp_.mul(q.z, z2z2));
    U256 s2 = fp_.mul(q.y, fp_.mul(p.z, z1z1));
    U256 h = fp_.sub(u2, u1);
    U256 r = fp_.sub(s2, s1);
    // h = 0 means equal affine x. The general formula would then give z = 0 even for two equal
    // points, so those go to dbl; opposite points do sum to infinity.
    if (u256IsZero(h)) {
        if (u256IsZero(r)) return dbl(p);
        return JacobianPoint{};
    }
    U256 hh = fp_.sqr(h);
    U256 hhh = fp_.mul(h, hh);
    U256 v = fp_.mul(u1, hh);
    JacobianPoint out;
    out.x = fp_.sub(fp_.sub(fp_.sqr(r), hhh), fp_.add(v, v));
    out.y = fp_.sub(fp_.mul(r, fp_.sub(v, out.x)), fp_.mul(s1, hhh));
    out.z = fp_.mul(fp_.mul(p.z, q.z), h);
    return out;
}

// t[i] = i * point for i = 0..15.
void Curve::table(const AffinePoint& point, JacobianPoint (&t)[16]) const {
    t[0] = JacobianPoint{};
    t[1] = toJacobian(point);
    // Ascending order matters: t[6] is the double of t[3], and t[7] is t[6] + t[1].
    for (int i = 2; i < 16; ++i) t[i] = (i % 2 == 0) ? dbl(t[i / 2]) : sum(t[i - 1], t[1]);
}

AffinePoint Curve::multiply(const U256& k, const AffinePoint& point) const {
    JacobianPoint t[16];
    table(point, t);
    JacobianPoint acc{};
    // Most significant nibble first. For k = 0x25, acc becomes 2P, four doublings make it 32P, and
    // adding t[5] gives 37P. A zero nibble adds t[0], infinity, which leaves acc as it was.
    for (int nib = 63; nib >= 0; --nib) {
        for (int i = 0; i < 4; ++i) acc = dbl(acc);
        uint32_t d = (k.w[nib / 8] >> (4 * (nib % 8))) & 15u;
        acc = sum(acc, t[d]);
    }
    AffinePoint r = toAffine(acc);
    secureClear(t, sizeof t);
    secureClear(&acc, sizeof acc);
    return r;
}

AffinePoint Curve::multiplyTwo(const U256& k1, const U256& k2, const AffinePoint& point) const {
    JacobianPoint t1[16], t2[16];
    table(g_, t1);
    table(point, t2);
    JacobianPoint acc{};
    // Both scalars share one run of 256 doublings; two separate multiplications would take 512.
    for (int nib = 63; nib >= 0; --nib) {
        for (int i = 0; i < 4; ++i) acc = dbl(acc);
        acc = sum(acc, t1[(k1.w[nib / 8] >> (4 * (nib % 8))) & 15u]);
        acc = sum(acc, t2[(k2.w[nib / 8] >> (4 * (nib % 8))) & 15u]);
    }
    return toAffine(acc);
}

AffinePoint Curve::add(const AffinePoint& a, const AffinePoint& b) const {
    return toAffine(sum(toJacobian(a), toJacobian(b)));
}

}  // namespace gost
}  // namespace VXUPD
