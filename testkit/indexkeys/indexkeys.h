// Test stand-in for the update index reader, as far as signature 6 needs it:
// every "FileDescription" or "Registry" element, at any depth, whose
// "UpdateType" is "REGISTRY" or "VXKEY" gives its base64 "Body" to the
// checker's key set.
#pragma once

#include "sig6.h"

namespace indexkeys {

bool readIndexKeys(const VXUPD::Bytes& content, VXUPD::SignatureChecker& checker, VXUPD::CallbackInterface& callbacks,
                   VXUPD::Log* log);
// Makes readIndexKeys the reader behind SignatureChecker::readKeys.
void install();

}  // namespace indexkeys
