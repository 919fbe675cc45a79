// The private model folder of the cut-out tests.
#include "support/matting_models.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "matting/matting.hpp"

namespace korvane::testing {

namespace fs = std::filesystem;

std::string matting_fixture(const std::string& name) {
    return (fs::path(KORVANE_FIXTURES) / "matting" / name).string();
}

const std::string& install_matting_models() {
    static const std::string dir = [] {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        const fs::path home = fs::temp_directory_path() / ("korvane-matting-" + std::to_string(getpid()));
        fs::create_directories(home);
        // Static because the exit handler captures nothing. It is built before the handler is
        // registered, so it is destroyed only after the handler has run.
        static const fs::path cleanup = home;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(cleanup, ec);
        });
        // Must come before user_model_dir(), so that the folder it returns lies in the private
        // data folder.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        const std::string models = matting::user_model_dir();
        fs::create_directories(models);
        for (const auto& entry : fs::directory_iterator(matting_fixture(""))) {
            if (entry.path().extension() == ".onnx") {
                fs::copy_file(entry.path(), fs::path(models) / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
            }
        }
        // Copied after the loop, so these two names hold the red-minus-blue models even if a
        // fixture has the same name.
        fs::copy_file(matting_fixture("red_minus_blue.onnx"), fs::path(models) / "u2netp.onnx",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(matting_fixture("red_minus_blue_isnet.onnx"), fs::path(models) / "isnet.onnx",
                      fs::copy_options::overwrite_existing);
        return models;
    }();
    return dir;
}

std::string place_model(const std::string& fixture, const std::string& name) {
    // Calling install_matting_models() here makes the folder exist first, so tests need no set-up
    // call of their own.
    fs::copy_file(matting_fixture(fixture), fs::path(install_matting_models()) / name,
                  fs::copy_options::overwrite_existing);
    return name;
}

}  // namespace korvane::testing
