#pragma once

// Shared pieces of the fuzz targets: a failed expectation aborts (libFuzzer
// keeps the input), a private working folder and home for the whole run, and
// the errors a decoder is allowed to throw.

#include <cryptopp/cryptlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_EXPECT(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

inline std::string text(const uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Everything a target writes lands in one fresh folder, the HOME of the
// process and its working directory while an input runs (libFuzzer reads and
// writes its own files between inputs, from the folder it was started in).
// The folder is removed when the run ends normally.
class WorkDir {
public:
    static WorkDir& instance() {
        static WorkDir dir;
        return dir;
    }
    const std::filesystem::path& path() const { return path_; }

    // One input's stay: the folder emptied, so that one input cannot prepare
    // the next, and the working directory moved into it until the end.
    class Input {
    public:
        Input() {
            const WorkDir& dir = instance();
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path_, ignored))
                std::filesystem::remove_all(entry.path(), ignored);
            std::filesystem::create_directories(dir.path_ / "home", ignored);
            std::filesystem::current_path(dir.path_);
        }
        ~Input() { std::filesystem::current_path(instance().startedIn_); }
        Input(const Input&) = delete;
        Input& operator=(const Input&) = delete;
    };

private:
    WorkDir() : startedIn_(std::filesystem::current_path()) {
        std::string pattern = (baseFolder() / "vesperin-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(path_ / "home");
        setenv("HOME", (path_ / "home").c_str(), 1);
        unsetenv("XDG_DOWNLOAD_DIR");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    // The store and the profile sync every write; in memory that costs
    // nothing, which matters at thousands of inputs. TMPDIR, when set, wins.
    static std::filesystem::path baseFolder() {
        const char* tmp = std::getenv("TMPDIR");
        if ((tmp == nullptr || tmp[0] == '\0') && access("/dev/shm", W_OK) == 0) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::filesystem::path startedIn_;
    std::filesystem::path path_;
};

// The code under test logs every refusal; at fuzzing speed that is only
// noise. Failed expectations and sanitizer reports still reach stderr.
inline void quietStreams() {
    static std::ostream* none = new std::ostream(nullptr);
    std::cerr.rdbuf(none->rdbuf());
    std::cout.rdbuf(none->rdbuf());
    std::clog.rdbuf(none->rdbuf());
}

// Runs f and answers whether it returned. The documented failures of the
// decoders (std::runtime_error and its kin, std::out_of_range, the library's
// own exceptions) count as a clean refusal; anything else aborts.
template <typename F>
bool returnsOrRefuses(F&& f) {
    try {
        f();
        return true;
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const CryptoPP::Exception&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "undocumented exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "non-standard exception\n");
        std::abort();
    }
    return false;
}

}  // namespace fuzz
