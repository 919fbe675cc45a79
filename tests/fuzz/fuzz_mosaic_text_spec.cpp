// Fuzz target: the mosaic's text source record, read as the command reads it from its "textSpec" key of a
// body whose value is the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/args.hpp"
#include "commands/mosaic.hpp"

using namespace korvane::commands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Request request;
    request.name = "mosaic_generate";
    request.json_text = "{\"textSpec\":" + std::string(reinterpret_cast<const char*>(data), size) + "}";
    Args args(request);
    (void)args.opt_record("textSpec", read_mosaic_text_spec);
    if (args.failed()) (void)args.error_answer();
    return 0;
}
