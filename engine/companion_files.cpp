#include "engine.h"
#include "file_layer.h"

namespace pelmo {

Outcome WriteCompanionFiles(const RenameJob&, FileLayer&) { return {true, {"未実装"}}; }
Outcome WriteCompanionFiles(const RenameJob& job) { return WriteCompanionFiles(job, SystemFiles()); }

}  // namespace pelmo
