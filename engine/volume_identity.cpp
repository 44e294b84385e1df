// How a card or disk is known again: its file system's identity for the device a folder is
// mounted from, and the folder's path inside that file system. Only texts and bytes are read
// here, from the places handed in; a source that cannot be read tells nothing, and the next is
// asked. A device is read only where it is a block device or a plain file (an image), opened
// without waiting, so that a mount table naming anything else cannot make the lookup hang.
#include "volume_identity.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelmo::detail {

namespace fs = std::filesystem;

namespace {

// A field of the mount table with its escapes (\040 for a blank, \011, \012, \134) undone.
std::string Unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    text += field[i];
  }
  return text;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool Number(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

unsigned Byte(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::string HexBytes(std::string_view bytes, std::size_t at, std::size_t count, bool upper,
                     bool reversed) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned byte = Byte(bytes, reversed ? at + count - 1 - k : at + k);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// A FAT or exFAT volume serial as blkid spells it: "XXXX-XXXX", its high half first.
std::string Serial(std::string_view bytes, std::size_t at) {
  return HexBytes(bytes, at + 2, 2, true, true) + "-" + HexBytes(bytes, at, 2, true, true);
}

// The path below the mount point, "" for the point itself; false where path is not below it.
bool Below(const std::string& path, const std::string& point, std::string& below) {
  if (point == "/") {
    if (path.empty() || path[0] != '/') return false;
    below = path.substr(1);
    return true;
  }
  if (path.compare(0, point.size(), point) != 0) return false;
  if (path.size() == point.size()) {
    below.clear();
    return true;
  }
  if (path[point.size()] != '/') return false;
  below = path.substr(point.size() + 1);
  return true;
}

std::string FirstSectorsOf(const std::string& device) {
#ifdef _WIN32
  (void)device;
  return {};
#else
  struct stat before {};
  if (device.empty() || device[0] != '/' || ::stat(device.c_str(), &before) != 0 ||
      !(S_ISBLK(before.st_mode) || S_ISREG(before.st_mode)))
    return {};
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string bytes(4096, '\0');
  struct stat opened {};
  ssize_t got = -1;
  if (::fstat(fd, &opened) == 0 && (S_ISBLK(opened.st_mode) || S_ISREG(opened.st_mode)))
    got = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
#endif
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // id parent major:minor root point options [optional fields...] - type source options
    const std::vector<std::string_view> fields = Fields(line);
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3 ||
        dash - fields.begin() < 6)
      continue;
    MountEntry mount;
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (!Number(fields[0], mount.id) || colon == std::string_view::npos ||
        !Number(device.substr(0, colon), major) || !Number(device.substr(colon + 1), minor) ||
        major > 0xffffffffu || minor > 0xffffffffu)
      continue;
    mount.major = static_cast<unsigned>(major);
    mount.minor = static_cast<unsigned>(minor);
    mount.root = Unescaped(fields[3]);
    mount.point = Unescaped(fields[4]);
    mount.type = Unescaped(dash[1]);
    mount.source = Unescaped(dash[2]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::string IdentityInFirstSectors(std::string_view bytes) {
  if (bytes.size() >= 512 && Byte(bytes, 510) == 0x55 && Byte(bytes, 511) == 0xAA) {
    if (bytes.substr(3, 8) == "EXFAT   ") return Serial(bytes, 100);
    // FAT32's extended boot record, then FAT12's and FAT16's, each with its signature 0x29.
    if (Byte(bytes, 66) == 0x29 && bytes.substr(82, 5) == "FAT32") return Serial(bytes, 67);
    if (Byte(bytes, 38) == 0x29 && bytes.substr(54, 3) == "FAT") return Serial(bytes, 39);
  }
  constexpr std::size_t kSuper = 1024;
  if (bytes.size() >= kSuper + 120 && Byte(bytes, kSuper + 56) == 0x53 &&
      Byte(bytes, kSuper + 57) == 0xEF) {
    const std::size_t at = kSuper + 104;
    std::string uuid =
        HexBytes(bytes, at, 4, false, false) + "-" + HexBytes(bytes, at + 4, 2, false, false) +
        "-" + HexBytes(bytes, at + 6, 2, false, false) + "-" +
        HexBytes(bytes, at + 8, 2, false, false) + "-" + HexBytes(bytes, at + 10, 6, false, false);
    if (uuid != "00000000-0000-0000-0000-000000000000") return uuid;
  }
  return {};
}

std::string IdentityByUuidLinks(const fs::path& links, const fs::path& device) {
  std::error_code error;
  if (device.empty() || !device.is_absolute()) return {};
  const fs::path target = fs::canonical(device, error);
  if (error) return {};
  for (const auto& item : fs::directory_iterator(links, error)) {
    std::error_code ignored;
    if (fs::canonical(item.path(), ignored) == target && !ignored)
      return item.path().filename().string();
  }
  return {};
}

bool TypeKeepsNumbers(std::string_view type) {
  static constexpr std::string_view kRenumbering[] = {"vfat", "msdos",   "umsdos",  "exfat",
                                                      "fuse", "fuseblk", "sdcardfs"};
  if (type.substr(0, 5) == "fuse.") return false;
  return std::find(std::begin(kRenumbering), std::end(kRenumbering), type) ==
         std::end(kRenumbering);
}

bool TypeHasOwnFsid(std::string_view type) {
  static constexpr std::string_view kOwn[] = {"ext2", "ext3", "ext4", "btrfs"};
  return std::find(std::begin(kOwn), std::end(kOwn), type) != std::end(kOwn);
}

bool VolumeFromTables(const VolumeSources& sources, std::uint64_t mount_id, unsigned major,
                      unsigned minor, const std::string& folder_path, std::uint64_t fsid,
                      Volume& volume) {
  volume = Volume{};
  const std::vector<MountEntry> mounts = ParseMountTable(ReadText(sources.mount_table));
  const MountEntry* found = nullptr;
  std::string below;
  for (const MountEntry& mount : mounts) {
    std::string rest;
    if (mount_id != 0 ? mount.id != mount_id : mount.major != major || mount.minor != minor)
      continue;
    if (!Below(folder_path, mount.point, rest)) continue;
    // Where mounts stand on one another, the last (the one on top) is the one that shows.
    if (found == nullptr || mount.point.size() >= found->point.size()) {
      found = &mount;
      below = rest;
    }
  }
  if (found == nullptr) return false;
  volume.mount_point = found->point;
  volume.path = found->root;
  if (!below.empty()) {
    if (volume.path.empty() || volume.path.back() != '/') volume.path += '/';
    volume.path += below;
  }
  volume.keeps_numbers = TypeKeepsNumbers(found->type);
  const std::string& device = found->source;
  if (device.rfind("/", 0) == 0) {
    if (sources.read_devices) volume.id = IdentityInFirstSectors(FirstSectorsOf(device));
    if (volume.id.empty()) volume.id = IdentityByUuidLinks(sources.uuid_links, device);
  }
  if (volume.id.empty() && fsid != 0 && TypeHasOwnFsid(found->type)) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "fsid-";
    for (int shift = 60; shift >= 0; shift -= 4) text += digits[(fsid >> shift) & 15];
    volume.id = text;
  }
  return true;
}

}  // namespace pelmo::detail
