// The keys the update checks trust, read from the files the configuration
// names: the root key registry of signature 6 and the signature 5 key.
#ifndef LYR_BASEFRESH_APP_UPDATEKEYS_H
#define LYR_BASEFRESH_APP_UPDATEKEYS_H

namespace VXUPD {

// 0 when every named file was read and taken (a file missing at its default
// place leaves the built-in key); otherwise 75, the reason reported. Run as
// root, a key file another user can change is refused.
int loadUpdateKeys();

}  // namespace VXUPD

#endif
