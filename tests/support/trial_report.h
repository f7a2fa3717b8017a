#pragma once
// The plan report's first lines for the trial profile of the built-in catalog, up to its
// destination line: the same in the report's own tests and in the program's.

namespace quillmere::test {

inline constexpr char kTrialReportHead[] =
    "\n"
    "QUILLMERE   /   2026.12\n"
    "\n"
    "     639.46 MB  Qwen3 \u00b7 0.6B\n"
    "     105.65 MB  llama.cpp\n"
    "      66.89 MB  Kiwix readers\n"
    "       4.78 MB  Python pocket manual\n"
    "      25.91 MB  arXiv sample\n"
    "\n"
    "  5 collections   17 files   842.69 MB (842693403 bytes)\n"
    "  Destination   ";

}  // namespace quillmere::test
