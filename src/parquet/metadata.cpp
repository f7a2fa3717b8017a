#include "parquet/metadata.h"

namespace quillmere {

std::string physicalTypeName(int32_t type) { return "type " + std::to_string(type); }
std::string codecName(int32_t codec) { return "codec " + std::to_string(codec); }
std::string encodingName(int32_t encoding) { return "encoding " + std::to_string(encoding); }

Result<FileMetaData> parseFileMetaData(std::string_view) {
  return Error::msg("file footer is not supported yet");
}

}  // namespace quillmere
