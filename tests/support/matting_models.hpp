// The tiny segmentation models of tests/oracles/fixtures/matting placed where background removal looks
// for user models: a private data folder ($XDG_DATA_HOME) made once per test process.
#pragma once

#include <string>

namespace korvane::testing {

// The fixture folder of the cut-out tests.
std::string matting_fixture(const std::string& name);

// Makes the private data folder (once), points $XDG_DATA_HOME at it and copies every fixture model into
// its models folder, plus the red-minus-blue model as "u2netp.onnx" and "isnet.onnx". Returns the
// models folder.
const std::string& install_matting_models();

// Copies a fixture model into the models folder under another name; returns that name.
std::string place_model(const std::string& fixture, const std::string& name);

}  // namespace korvane::testing
