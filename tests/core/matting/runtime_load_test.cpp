// Loading the inference library is decided once per process. Each case runs in a process of its own: a
// copy of this test program in a fresh folder, so that no resource folder beside it holds the library.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "matting/matting.hpp"
#include "support/matting_models.hpp"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "KORVANE_MATTING_CHILD";

std::string failure() {
    korvane::testing::install_matting_models();
    auto r = matting::remove_background_path(korvane::testing::matting_fixture("disc.png"), "u2netp.onnx");
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(no failure)";
}

// Runs this program's copy with only the child test and the given mode; returns its exit status.
int run_child(const std::string& mode) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path dir =
        self.parent_path() / ("matting-own-process-" + std::to_string(getpid()) + "-" + mode);
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    const fs::path copy = dir / "bin" / self.filename();
    std::error_code ec;
    fs::create_hard_link(self, copy, ec);
    if (ec) fs::copy_file(self, copy);
    const std::string library = (fs::path(matting::resource_dir()) / matting::kRuntimeLibrary).string();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildVariable, mode.c_str(), 1);
        setenv("KORVANE_MATTING_LIBRARY", library.c_str(), 1);
        execl(copy.c_str(), copy.c_str(), "--gtest_filter=MattingRuntimeChild.*", "--gtest_brief=1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(MattingRuntime, MissingLibraryIsReportedEvenAfterItIsPlaced) {
    EXPECT_EQ(run_child("missing"), 0);
}

TEST(MattingRuntime, BrokenLibraryIsReportedAsAnInitialisationFailure) {
    EXPECT_EQ(run_child("broken"), 0);
}

TEST(MattingRuntime, ACutOutWritesNothingOutsideOurFolders) {
    EXPECT_EQ(run_child("quiet"), 0);
}

// The child side: only runs inside the copy started above.
TEST(MattingRuntimeChild, Run) {
    const char* mode = std::getenv(kChildVariable);
    if (mode == nullptr) GTEST_SKIP() << "runs only in its own process";
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path lib = bin / "resources" / matting::kRuntimeLibrary;
    if (std::string(mode) == "missing") {
        const std::string expected = "缺少 libonnxruntime.so.1：" + lib.string();
        EXPECT_EQ(failure(), expected);
        fs::create_directories(lib.parent_path());
        fs::copy_file(std::getenv("KORVANE_MATTING_LIBRARY"), lib);
        EXPECT_EQ(failure(), expected);
    } else if (std::string(mode) == "quiet") {
        // The inference library's telemetry would keep a device id and an event store in the user's
        // cache folder (and upload events); neither the cache nor the home folder may gain anything.
        const fs::path home = bin / "home", cache = bin / "cache";
        fs::create_directories(home);
        fs::create_directories(cache);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        for (const char* v : {"ORT_DISABLE_TELEMETRY", "CI", "ORT_RUNNING_UNIT_TESTS"}) unsetenv(v);
        fs::create_directories(lib.parent_path());
        fs::copy_file(std::getenv("KORVANE_MATTING_LIBRARY"), lib);
        EXPECT_EQ(failure(), "(no failure)");
        for (const fs::path& dir : {home, cache}) {
            for (const auto& entry : fs::recursive_directory_iterator(dir)) ADD_FAILURE() << entry.path();
        }
    } else {
        fs::create_directories(lib.parent_path());
        std::ofstream(lib) << "not a library";
        const std::string first = failure();
        EXPECT_EQ(first.rfind("onnxruntime 初始化失败: ", 0), 0u) << first;
        EXPECT_EQ(failure(), first);
    }
}
