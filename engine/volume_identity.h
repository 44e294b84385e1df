// How a card or disk is known again after it was taken out and put back: by the identity its
// file system keeps (a UUID, a volume serial) and by a folder's path inside that file system,
// never by where it is mounted or by the numbers a driver gives its files for one mounting.
// The system's tables (the mount table, the device links by UUID) and a device's first sectors
// are read here as texts and bytes from places handed in, so that tests give their own. A
// cache of identities (blkid's) is never asked: it may tell a card that was in the reader
// before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "file_layer.h"

namespace pelmo::detail {

// One mount as the mount table (/proc/self/mountinfo) tells it.
struct MountEntry {
  std::uint64_t id = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;   // the folder of the file system that is mounted
  std::string point;  // where it is mounted
  std::string type;
  std::string source;
};
// The mounts of a mount table's text; a line that cannot be read is left out.
std::vector<MountEntry> ParseMountTable(std::string_view text);

// The identity in a file system's first sectors (read from its byte 0; ext's needs 2 KiB), as
// blkid spells it: "7B2D-C5B6" for exFAT and FAT, the UUID for ext2/3/4; empty for any other.
std::string IdentityInFirstSectors(std::string_view bytes);
// The name of the link in links (as /dev/disk/by-uuid) that leads to device; empty where none.
std::string IdentityByUuidLinks(const std::filesystem::path& links,
                                const std::filesystem::path& device);

// Whether the files of a file system of this type keep their inode numbers from one mounting
// to the next (FAT and exFAT drivers, FUSE's among them, number files as they find them).
bool TypeKeepsNumbers(std::string_view type);
// Whether statfs's identity of a file system of this type comes from the file system itself.
bool TypeHasOwnFsid(std::string_view type);

// Where the system's tables are and whether devices may be read; tests hand their own.
struct VolumeSources {
  std::filesystem::path mount_table = "/proc/self/mountinfo";
  std::filesystem::path uuid_links = "/dev/disk/by-uuid";
  bool read_devices = true;  // the first sectors of the device a folder is mounted from
};

// What a folder's mount tells of it, for the folder at folder_path (as the system resolves it
// now) on the mount numbered mount_id (0: unknown, then the mount of device major:minor whose
// point holds the path): the identity from the first source that gives one (the device's first
// sectors as blkid reads them, where they can be read; the links by UUID that udev keeps; then
// fsid where the type makes it its own; fsid 0: none) and the folder's path inside its file
// system. False where no mount fits.
bool VolumeFromTables(const VolumeSources& sources, std::uint64_t mount_id, unsigned major,
                      unsigned minor, const std::string& folder_path, std::uint64_t fsid,
                      Volume& volume);

}  // namespace pelmo::detail
