// The key store of this installation: the file "qvn_registry.txt" in the
// settings folder, where the system keeps what it would keep in the
// registry (the player's profile key among it).
#pragma once

#include "platform/key_store.h"

// The store, loaded at the first call (and again when the settings folder
// changed). Callers on one thread at a time: the GUI thread.
platform::KeyStore& SettingsFolderKeyStore();
