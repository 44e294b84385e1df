#include "file_layer.h"

namespace pelmo {

namespace {
class Unfinished final : public FileLayer {
  using P = const std::filesystem::path&;
  std::error_code No() { return std::make_error_code(std::errc::function_not_supported); }

 public:
  std::error_code Get(P, FileInfo&) override { return No(); }
  std::error_code List(P, std::vector<std::string>&) override { return No(); }
  std::error_code Link(P, P) override { return No(); }
  std::error_code Copy(P, P) override { return No(); }
  std::error_code Move(P, P) override { return No(); }
  std::error_code Delete(P) override { return No(); }
  std::error_code MakeFolder(P) override { return No(); }
  std::error_code RemoveFolder(P) override { return No(); }
  std::error_code FlushFile(P) override { return No(); }
  std::error_code FlushFolder(P) override { return No(); }
  std::error_code SameContent(P, P, bool&) override { return No(); }
  std::error_code CreateTextFile(P, std::string_view) override { return No(); }
};
}  // namespace

FileLayer& SystemFiles() {
  static Unfinished files;
  return files;
}

}  // namespace pelmo
