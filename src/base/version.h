#pragma once

namespace quillmere {

// The program's version, as "version" prints it and as the guide identifier mixes it in.
inline constexpr char kProgramVersion[] = "1.0.0";

}  // namespace quillmere
