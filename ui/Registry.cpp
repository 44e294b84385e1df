/*
 * Reads values from the Windows registry, or offers a registry without keys on other systems,
 * chosen at compile time. A key travels as a plain integer: OpenKey casts the system's handle to
 * it, and QueryValue and CloseKey cast it back. The caller must therefore close each key it got,
 * once, and not use it afterwards.
 */
#include "Registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32

// The Windows registry through advapi32's ANSI calls.
class WindowsRegistry final : public Registry {
 public:
  std::optional<Key> OpenKey(Root root, const QByteArray& key_name, std::uint32_t access) override {
    HKEY base = HKEY_LOCAL_MACHINE;
    switch (root) {
      case Root::kLocalMachine:
        base = HKEY_LOCAL_MACHINE;
        break;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(base, key_name.constData(), 0, static_cast<REGSAM>(access), &key) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return reinterpret_cast<Key>(key);
  }

  std::optional<Value> QueryValue(Key key, const QByteArray& value_name,
                                  std::size_t capacity) override {
    QByteArray buffer(static_cast<qsizetype>(capacity), '\0');
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(capacity);
    // On input size is the room in the buffer, on success the bytes written; a value that does not
    // fit makes the call fail, so nothing partial is returned.
    if (RegQueryValueExA(reinterpret_cast<HKEY>(key), value_name.constData(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // Cuts the zero filling off: a 32-bit number read with a capacity of 256 leaves 4 bytes.
    buffer.truncate(static_cast<qsizetype>(size));
    return Value{static_cast<std::uint32_t>(type), buffer};
  }

  void CloseKey(Key key) override { RegCloseKey(reinterpret_cast<HKEY>(key)); }
};

#else

// A system without a registry: no key can be opened.
class NoRegistry final : public Registry {
 public:
  std::optional<Key> OpenKey(Root, const QByteArray&, std::uint32_t) override {
    return std::nullopt;
  }
  std::optional<Value> QueryValue(Key, const QByteArray&, std::size_t) override {
    return std::nullopt;
  }
  void CloseKey(Key) override {}
};

#endif

}  // namespace

Registry& SystemRegistry() {
#ifdef _WIN32
  static WindowsRegistry registry;
#else
  static NoRegistry registry;
#endif
  return registry;
}
