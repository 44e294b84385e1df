// The system's registry of program settings, as far as the version window reads it: open a
// key, read one value's type and bytes, close the key. Tests hand the window a registry of
// their own; on systems without a registry the system's one holds no keys.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>

class Registry {
 public:
  // The registry roots the program reads.
  enum class Root { kLocalMachine };

  // An open key; only meaningful to the registry that opened it.
  using Key = std::uintptr_t;

  // Value types, numbered as the registry numbers them.
  static constexpr std::uint32_t kTypeSz = 1;     // a text
  static constexpr std::uint32_t kTypeDword = 4;  // a 32-bit number, low byte first

  // Query value, set value, create sub-key, enumerate sub-keys, notify, create link and read
  // control: the access the version window asks for.
  static constexpr std::uint32_t kAccessAll = 0x2003F;

  struct Value {
    std::uint32_t type = 0;
    QByteArray data;  // the bytes as stored, a text's terminating zero included when stored
  };

  virtual ~Registry() = default;

  // Opens the key named key_name (ANSI bytes) under root with the given access; nothing when
  // the key is missing or that access is refused.
  virtual std::optional<Key> OpenKey(Root root, const QByteArray& key_name,
                                     std::uint32_t access) = 0;
  // The value named value_name of an open key; nothing when it is missing or holds more than
  // capacity bytes.
  virtual std::optional<Value> QueryValue(Key key, const QByteArray& value_name,
                                          std::size_t capacity) = 0;
  // Closes a key that OpenKey opened.
  virtual void CloseKey(Key key) = 0;
};

// The registry of the system the program runs on: Windows' own; elsewhere one that holds no
// keys at all.
Registry& SystemRegistry();
