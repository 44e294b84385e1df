// How a card is known again: the mount table read, the identity in a file system's first
// sectors, the links by UUID, and the volume of a folder from tables and devices the test
// makes itself (never the machine's own).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "volume_identity.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Seven lines go in and four mounts come out. Dropped are the garbage, the line whose device
// number "x:1" is not numeric, and the line without the lone "-" that ends the optional fields.
// Those fields vary in number (none, or "shared:5 master:1"), so type and source can only be found
// by counting from the dash. The last line has no newline and must still be read.
TEST(MountTable, ReadsEveryMountAndLeavesOutWhatIsNoMount) {
  const std::string table =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "46 28 7:0 / /media/my\\040card rw,nosuid shared:5 master:1 - fuseblk /dev/loop0 rw\n"
      "47 28 0:41 /DCIM /mnt/dcim rw - fuse.fusefat fusefat rw\n"
      "garbage line\n"
      "48 28 x:1 / /mnt/bad rw - ext4 /dev/sdb1 rw\n"
      "49 28 8:17 / /mnt/no-dash rw ext4 /dev/sdb1 rw\n"
      "50 28 8:17 / /mnt/tab\\011and\\134slash rw - vfat /dev/sd\\040b1 rw";
  const std::vector<detail::MountEntry> mounts = detail::ParseMountTable(table);
  // Stops the test here on a wrong count, since the indexes below would run past the end.
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].id, 28u);
  EXPECT_EQ(mounts[0].point, "/");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[1].major, 7u);
  EXPECT_EQ(mounts[1].minor, 0u);
  // The kernel writes blanks in the table as octal escapes: \040 is a space, \011 a tab and \134 a
  // backslash. Points and sources are both decoded.
  EXPECT_EQ(mounts[1].point, "/media/my card");
  EXPECT_EQ(mounts[1].type, "fuseblk");
  EXPECT_EQ(mounts[1].source, "/dev/loop0");
  EXPECT_EQ(mounts[2].root, "/DCIM");
  EXPECT_EQ(mounts[2].source, "fusefat");
  EXPECT_EQ(mounts[3].point, "/mnt/tab\tand\\slash");
  EXPECT_EQ(mounts[3].source, "/dev/sd b1");
}

// First sectors as mkfs makes them, with only the fields the identity is read from.
std::string ExfatSectors(std::uint32_t serial) {
  std::string bytes(4096, '\0');
  // Eight bytes replace eight, blanks included, so the later offsets stay put.
  bytes.replace(3, 8, "EXFAT   ");
  // The serial is stored low byte first: 0x7B2DC5B6 becomes B6 C5 2D 7B and must read back as
  // "7B2D-C5B6".
  for (int k = 0; k < 4; ++k) bytes[100 + k] = static_cast<char>(serial >> (8 * k));
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  return bytes;
}
std::string FatSectors(std::uint32_t serial, bool fat32) {
  std::string bytes(4096, '\0');
  // FAT32 has a longer parameter block than FAT16, so its extended signature 0x29 stands at 66
  // instead of 38. The serial follows in the next four bytes, and the type's name begins 16 bytes
  // after the signature, at 82 or 54.
  const std::size_t signature = fat32 ? 66 : 38;
  bytes[signature] = '\x29';
  for (int k = 0; k < 4; ++k) bytes[signature + 1 + k] = static_cast<char>(serial >> (8 * k));
  bytes.replace(fat32 ? 82 : 54, 8, fat32 ? "FAT32   " : "FAT16   ");
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  return bytes;
}
std::string ExtSectors() {
  std::string bytes(4096, '\0');
  // The ext superblock starts at byte 1024. Its magic number 0xEF53 is stored low byte first at 56
  // within it, and the UUID's 16 bytes lie at 104 in the order they are printed.
  bytes[1024 + 56] = '\x53';
  bytes[1024 + 57] = '\xEF';
  for (int k = 0; k < 16; ++k) bytes[1024 + 104 + k] = static_cast<char>(0x10 + k);
  return bytes;
}

// The cases that expect no identity mostly take a good image and spoil one thing, so each check is
// tested by itself. Cutting at 300 bytes loses the boot signature at 510. Serials are spelled in
// upper case, ext UUIDs in lower case.
TEST(FirstSectors, GiveTheIdentityAsBlkidSpellsIt) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string id;
  } cases[] = {
      {"exFAT", ExfatSectors(0x7B2DC5B6), "7B2D-C5B6"},
      {"FAT32", FatSectors(0x5B6EDD68, true), "5B6E-DD68"},
      {"FAT16", FatSectors(0x00AB0CDE, false), "00AB-0CDE"},
      {"ext4", ExtSectors(), "10111213-1415-1617-1819-1a1b1c1d1e1f"},
      {"exFAT without its boot signature", ExfatSectors(1).replace(510, 2, "  "), ""},
      {"FAT32 without its extended signature", FatSectors(1, true).replace(66, 1, "A"), ""},
      {"ext with a UUID of zeros", ExtSectors().replace(1024 + 104, 16, std::string(16, '\0')), ""},
      {"nothing known", std::string(4096, '\0'), ""},
      {"too short", ExfatSectors(1).substr(0, 300), ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(detail::IdentityInFirstSectors(c.bytes), c.id);
  }
}

TEST(FileSystemTypes, ThoseThatNumberTheirFilesAnewAtEachMounting) {
  // "fuseblk" and "fuse" name only the bridge to a user-space driver, not the file system behind
  // it, so they count as not keeping numbers.
  for (const char* type : {"vfat", "exfat", "msdos", "fuseblk", "fuse", "fuse.fusefat"}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(detail::TypeKeepsNumbers(type));
  }
  for (const char* type : {"ext4", "xfs", "btrfs", "ntfs3", "nfs"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(detail::TypeKeepsNumbers(type));
  }
}

#ifndef _WIN32  // the mount table, devices and their links are of Linux

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Builds a small machine in the temporary folder: disk images stand for devices, and a mount table
// and a folder of UUID links lead to them. Each test gets its own set, so it may add links without
// touching another's.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_.mount_table = dir_.path() / "mountinfo";
    sources_.uuid_links = dir_.path() / "by-uuid";
    fs::create_directory(sources_.uuid_links);
    WriteFile(dir_.path() / "card.img", ExfatSectors(0x12345678));
    WriteFile(dir_.path() / "stick.img", FatSectors(0x0A0B0C0D, true));
    // Zeros carry no identity, so this device can be known only through its link below.
    WriteFile(dir_.path() / "unreadable.img", std::string(4096, '\0'));
    // A relative target is resolved from the folder of the link, so "../" leads back to the image
    // beside that folder.
    fs::create_symlink("../unreadable.img", sources_.uuid_links / "CAFE-0001");
    const std::string d = dir_.path().string();
    // Mounts 40 and 41 share device 7:0 and the same point but have different images, so only the
    // mount number or the order of lines tells them apart. Mount 43 has a source that is no path,
    // and "unknown" is never created.
    WriteFile(sources_.mount_table,
              "28 1 254:0 / / rw - ext4 " + d + "/unknown rw\n" +
                  "40 28 7:0 / /media/card rw - fuseblk " + d + "/card.img rw\n" +
                  "41 28 7:0 / /media/card rw - fuseblk " + d + "/stick.img rw\n" +
                  "42 28 8:1 /DCIM /mnt/dcim rw - vfat " + d + "/unreadable.img rw\n" +
                  "43 28 0:41 / /media/fat rw - fuse.fusefat fusefat rw\n" +
                  "44 28 253:0 / /data rw - xfs " + d + "/unknown rw\n");
  }
  TempDir dir_;
  detail::VolumeSources sources_;
};

// The path within the file system is the mount's root plus what follows the mount point: root
// "/DCIM" at "/mnt/dcim" turns "/mnt/dcim/100" into "/DCIM/100".
TEST_F(VolumeTest, AFolderIsKnownByItsFileSystemAndItsPathThere) {
  struct Case {
    const char* label;
    // With 0 the device number decides, and the later of two lines wins: 7:0 then gives mount 41
    // and the stick's serial.
    std::uint64_t mount_id;
    unsigned major, minor;
    // Must match the mount point by whole parts: "/media/cardboard" begins with "/media/card" but
    // is not below it.
    std::string folder;
    bool read_devices;
    // Zero means none. On ext4 it becomes the identity, padded to 16 hex digits, while on xfs it
    // is ignored.
    std::uint64_t fsid;
    // True even where the identity stays empty: the mount is known, only its file system has no
    // name.
    bool found;
    Volume volume;
  } cases[] = {
      {"a card, found by its mount's number",
       40,
       7,
       0,
       "/media/card/DCIM/100",
       true,
       0,
       true,
       {"1234-5678", "/DCIM/100", "/media/card", "", false}},
      {"the same device, mounted over it later",
       41,
       7,
       0,
       "/media/card",
       true,
       0,
       true,
       {"0A0B-0C0D", "/", "/media/card", "", false}},
      {"no mount number: the mount on top",
       0,
       7,
       0,
       "/media/card/x",
       true,
       0,
       true,
       {"0A0B-0C0D", "/x", "/media/card", "", false}},
      {"a folder of the file system mounted at another point",
       42,
       8,
       1,
       "/mnt/dcim/100",
       true,
       0,
       true,
       {"CAFE-0001", "/DCIM/100", "/mnt/dcim", "", false}},
      {"the device not read, and no link by UUID to it",
       40,
       7,
       0,
       "/media/card",
       false,
       0,
       true,
       {"", "/", "/media/card", "", false}},
      {"no device of its own",
       43,
       0,
       41,
       "/media/fat/DCIM",
       true,
       0,
       true,
       {"", "/DCIM", "/media/fat", "", false}},
      {"ext4 with its own fsid",
       28,
       254,
       0,
       "/home/user",
       true,
       0xABCD,
       true,
       {"fsid-000000000000abcd", "/home/user", "/", "", true}},
      {"ext4 without", 28, 254, 0, "/home/user", true, 0, true, {"", "/home/user", "/", "", true}},
      {"xfs, whose fsid is only its device's number",
       44,
       253,
       0,
       "/data",
       true,
       0xABCD,
       true,
       {"", "/", "/data", "", true}},
      {"a folder not below the mount", 40, 7, 0, "/media/cardboard", true, 0, false, {}},
      {"no such mount", 99, 1, 1, "/", true, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The sources are shared by all cases, so the flag is set anew for each.
    sources_.read_devices = c.read_devices;
    Volume volume;
    EXPECT_EQ(
        detail::VolumeFromTables(sources_, c.mount_id, c.major, c.minor, c.folder, c.fsid, volume),
        c.found);
    // What the volume holds after a failed search is not checked.
    if (!c.found) continue;
    EXPECT_EQ(volume.id, c.volume.id);
    EXPECT_EQ(volume.path, c.volume.path);
    EXPECT_EQ(volume.mount_point, c.volume.mount_point);
    EXPECT_EQ(volume.keeps_numbers, c.volume.keeps_numbers);
  }
}

TEST_F(VolumeTest, TheLinksByUuidNameTheDeviceTheyLeadTo) {
  // Made here and not in SetUp, where it would give the card an identity in the case that expects
  // none without reading the device.
  fs::create_symlink("../card.img", sources_.uuid_links / "1234-5678");
  EXPECT_EQ(detail::IdentityByUuidLinks(sources_.uuid_links, dir_.path() / "card.img"),
            "1234-5678");
  EXPECT_EQ(detail::IdentityByUuidLinks(sources_.uuid_links, dir_.path() / "stick.img"), "");
  // A missing folder of links gives an empty answer, not an exception.
  EXPECT_EQ(detail::IdentityByUuidLinks(dir_.path() / "no-links", dir_.path() / "card.img"), "");
  EXPECT_EQ(detail::IdentityByUuidLinks(sources_.uuid_links, "card.img"), "")
      << "a device named by no absolute path";
}

#endif

}  // namespace
}  // namespace pelmo
