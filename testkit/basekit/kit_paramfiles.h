// Source files that carry generated domain parameters into the build.
#ifndef LYR_KIT_PARAMFILES_H
#define LYR_KIT_PARAMFILES_H

#include <string>

#include "kit_domain.h"
#include "kit_keys.h"

namespace lyrkit {

// engine/sign/sign_params.cpp: modulus, base table and default key.
std::string engineParamsSource(const Domain& domain, const SigningKey& builtinKey, const std::string& seed);
// testkit/basekit/kit_params.cpp: p, q and g for the kit's tools.
std::string kitParamsSource(const Domain& domain, const std::string& seed);

}  // namespace lyrkit

#endif
