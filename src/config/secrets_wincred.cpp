// API keys in the Windows Credential Manager: one generic credential per
// profile, named with our prefix so that List sees only our entries. The key
// is stored as its UTF-8 bytes.
#include <cstring>

#include "config/secrets.h"
#include "desktop/win32/winapi.h"

#include <wincred.h>

namespace config {
namespace {

using desktop::win32::OSError;
using desktop::win32::ToUtf8;
using desktop::win32::ToWide;

constexpr std::string_view kPrefix = "marrowkite:";

// CredFree at the end of its scope.
template <typename T>
struct CredPtr {
  T* p = nullptr;
  ~CredPtr() {
    if (p) CredFree(p);
  }
};

base::Result<std::wstring> targetName(const std::string& profile) {
  return ToWide(std::string(kPrefix) + profile);
}

class CredentialStore : public SecretStore {
 public:
  base::Result<std::optional<std::string>> Read(const std::string& profile) override {
    auto target = targetName(profile);
    if (!target.ok()) return base::Error::Wrap("读取凭据失败: ", target.error());
    CredPtr<CREDENTIALW> cred;
    if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &cred.p)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return base::Error::Wrap("读取凭据失败: ", OSError(code));
    }
    std::string key(reinterpret_cast<const char*>(cred.p->CredentialBlob),
                    cred.p->CredentialBlobSize);
    // The system's copy is freed by CredFree; clear it first so the key does
    // not linger in freed memory.
    if (cred.p->CredentialBlob)
      SecureZeroMemory(cred.p->CredentialBlob, cred.p->CredentialBlobSize);
    return std::optional<std::string>(std::move(key));
  }

  base::Error Write(const std::string& profile, const std::string& key) override {
    auto target = targetName(profile);
    if (!target.ok()) return base::Error::Wrap("保存凭据失败: ", target.error());
    if (key.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
      return base::Error::New("保存凭据失败: API Key 过长");
    }
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target->data();
    cred.CredentialBlobSize = static_cast<DWORD>(key.size());
    cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(key.data()));
    // Per user, kept across log-ons on this machine, not roamed.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    std::wstring user = L"marrowkite";
    cred.UserName = user.data();
    if (!CredWriteW(&cred, 0)) return base::Error::Wrap("保存凭据失败: ", OSError(GetLastError()));
    return {};
  }

  base::Error Delete(const std::string& profile) override {
    auto target = targetName(profile);
    if (!target.ok()) return base::Error::Wrap("删除凭据失败: ", target.error());
    if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return {};
      return base::Error::Wrap("删除凭据失败: ", OSError(code));
    }
    return {};
  }

  base::Result<std::vector<std::string>> List() override {
    std::vector<std::string> names;
    std::wstring filter = *ToWide(std::string(kPrefix) + "*");
    DWORD count = 0;
    CredPtr<PCREDENTIALW> creds;
    if (!CredEnumerateW(filter.c_str(), 0, &count, &creds.p)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return names;
      return base::Error::Wrap("列出凭据失败: ", OSError(code));
    }
    for (DWORD i = 0; i < count; ++i) {
      const CREDENTIALW* c = creds.p[i];
      if (c->Type != CRED_TYPE_GENERIC || !c->TargetName) continue;
      std::string name = ToUtf8(c->TargetName);
      // The filter is a pattern; check the prefix exactly all the same.
      if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
      names.push_back(name.substr(kPrefix.size()));
    }
    return names;
  }
};

}  // namespace

std::shared_ptr<SecretStore> PlatformSecretStore() {
  return std::make_shared<CredentialStore>();
}

}  // namespace config
