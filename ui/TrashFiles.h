// Deleting into the desktop's trash: a file layer whose removal moves the file to the trash,
// so that a deletion can be taken back in the file manager, and the look at a folder that
// tells whether its volume has a trash at all.
#pragma once

#include <QString>

#include "file_layer.h"

// Whether files of folder can be moved to a trash, by the rules the system's trash follows
// (on Linux the freedesktop.org ones: the home trash for the home's volume, also where it has
// yet to be made, else the volume's own .Trash/$uid or .Trash-$uid). Looks only; makes nothing.
bool FolderHasTrash(const QString& folder);

// Makes the home trash (with the data folders above it that are missing, each for the user
// alone) where files of folder go to it and it is not there yet, as the desktop's trash rules
// ask; nothing otherwise.
void MakeTrashFor(const QString& folder);

// Does every operation through another layer, except that Delete moves the file to the trash.
class TrashFiles : public pelmo::ForwardingFiles {
 public:
  explicit TrashFiles(pelmo::FileLayer& to) : ForwardingFiles(to) {}

  std::error_code Delete(const pelmo::Folder& in, std::string_view name) override;
  bool DeletesToTrash() const override { return true; }
};
