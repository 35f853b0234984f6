/*
 * Builds the key store at first use and replaces it, invalidating earlier references, when the
 * settings path changes.
 */
#include "foundation/key_store_file.h"

#include <memory>

#include "foundation/settings.h"

platform::KeyStore& SettingsFolderKeyStore() {
  static std::unique_ptr<platform::KeyStore> store;
  const std::string path = SettingsFolder() + "qvn_registry.txt";
  if (!store || store->Path() != path) store = std::make_unique<platform::KeyStore>(path);
  return *store;
}
