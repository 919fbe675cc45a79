// Fuzz target: a command body through the JSON reader and every argument reader, the mask tuple and the
// settings record included, then two commands that only read and compute.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/args.hpp"
#include "commands/table.hpp"
#include "commands/watermark.hpp"

using namespace korvane::commands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Request request;
    request.name = "fuzz";
    request.json_text.assign(reinterpret_cast<const char*>(data), size);

    // Each reader on its own, so that one failure does not hide the next.
    {
        Args a(request);
        (void)a.text("path");
        (void)a.failed();
    }
    {
        Args a(request);
        (void)a.number("targetWidth");
        (void)a.u32("w");
        (void)a.opt_bool("highQuality");
        (void)a.opt_u8("quality");
        (void)a.opt_u32("h");
        (void)a.opt_text("gpuMaskKey");
        if (a.failed()) (void)a.error_answer();
    }
    {
        Args a(request);
        (void)read_gpu_mask(a);
        if (a.failed()) (void)a.error_answer();
    }
    {
        Args a(request);
        (void)a.record("cfg", korvane::watermark::read_document_config);
        if (a.failed()) (void)a.error_answer();
    }

    Host host;
    for (const char* name : {"preview_gpu_info", "pattern_default_params"}) {
        request.name = name;
        (void)dispatch(request, host);
    }
    return 0;
}
