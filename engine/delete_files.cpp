#include "engine.h"
#include "file_layer.h"

namespace pelmo {

Outcome DeleteListedFiles(RenameJob& job, bool, FileLayer&) {
  job.cur_names.clear();
  job.new_names.clear();
  return {true, {"未実装"}};
}
Outcome DeleteListedFiles(RenameJob& job, bool confirmed) {
  return DeleteListedFiles(job, confirmed, SystemFiles());
}

}  // namespace pelmo
