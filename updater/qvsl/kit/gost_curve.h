// Points of a curve y^2 = x^3 + a x + b over a prime field: checks, sums and
// multiples by a scalar, in Jacobian coordinates inside.
#pragma once

#include "bigint256.h"
#include "gost_params.h"

namespace VXUPD {
namespace gost {

struct AffinePoint {
    U256 x;  // plain numbers below p
    U256 y;
    bool infinity;
};

struct JacobianPoint {
    U256 x, y, z;  // field residues in Montgomery form; z = 0 is infinity
};

class Curve {
public:
    // False when the parameters do not describe a usable curve: even or
    // trivial moduli, coefficients or base point not below p, base point
    // off the curve.
    bool init(const CurveParams& params);

    const ModField& field() const { return fp_; }
    const ModField& order() const { return fq_; }
    const U256& q() const { return fq_.modulus(); }
    const AffinePoint& base() const { return g_; }

    // True when (x, y) has coordinates below p and lies on the curve.
    bool onCurve(const AffinePoint& point) const;
    // k * point (point on the curve).
    AffinePoint multiply(const U256& k, const AffinePoint& point) const;
    // k1 * base + k2 * point at once.
    AffinePoint multiplyTwo(const U256& k1, const U256& k2, const AffinePoint& point) const;
    AffinePoint add(const AffinePoint& a, const AffinePoint& b) const;

private:
    JacobianPoint toJacobian(const AffinePoint& p) const;
    AffinePoint toAffine(const JacobianPoint& p) const;
    JacobianPoint dbl(const JacobianPoint& p) const;
    JacobianPoint sum(const JacobianPoint& p, const JacobianPoint& q) const;
    void table(const AffinePoint& point, JacobianPoint (&t)[16]) const;

    ModField fp_;
    ModField fq_;
    U256 a_{};  // in form
    U256 b_{};  // in form
    AffinePoint g_{};
};

}  // namespace gost
}  // namespace VXUPD
