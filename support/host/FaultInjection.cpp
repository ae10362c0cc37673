/*
 * Turns two environment variables into test behaviour for I/O calls: a plan of faults and a record
 * of calls. FaultBeforeCall reads its plan once, counts the call by kind and in total, and then
 * goes on, traces, kills the process or hands back an errno. RecordCall works apart from that plan
 * and appends what a finished call did to a file opened once.
 */
#include "support/host/FaultInjection.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fervane::host {
namespace {

// The order must match TIoCall, whose values index this table; kAny, 8, is one past the last name
// and stands for every call.
constexpr const char* kCallNames[] = {"open", "write", "fsync", "rename", "unlink", "close", "send", "syncfs"};
constexpr int kAny = static_cast<int>(std::size(kCallNames));

struct TPlan {
    enum class Mode { None, Kill, Fail, Trace } mode = Mode::None;
    int call = kAny;
    long long at = 0;
    int error = 0;
    int traceFd = -1;
};

int CallIndex(const std::string& name)
{
    for (int i = 0; i < kAny; ++i)
        if (name == kCallNames[i])
            return i;
    return name == "any" ? kAny : -1;
}

int ErrorNumber(const std::string& name)
{
    static const struct { const char* name; int value; } known[] = {
        {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EXDEV", EXDEV}, {"EACCES", EACCES},
        {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"ECONNRESET", ECONNRESET}, {"EPIPE", EPIPE}};
    for (const auto& k : known)
        if (name == k.name)
            return k.value;
    // Never 0, since callers take 0 as leave to go on; an unknown or absent name becomes EIO.
    return EIO;
}

// A plan that cannot be read is no plan: the run goes on without faults.
TPlan ReadPlan()
{
    TPlan plan;
    const char* text = std::getenv("FERVANE_FAULT");
    if (!text || !*text)
        return plan;
    std::string rest = text;
    // Cuts the next part off rest: "fail:write:3:ENOSPC" gives fail, write, 3 and ENOSPC in turn,
    // and then empty strings.
    auto next = [&rest]() {
        const size_t colon = rest.find(':');
        std::string part = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        return part;
    };
    const std::string mode = next();
    if (mode == "trace") {
        // The path is all that is left, so it may itself contain colons.
        plan.traceFd = ::open(rest.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (plan.traceFd >= 0)
            plan.mode = TPlan::Mode::Trace;
        return plan;
    }
    plan.call = CallIndex(next());
    plan.at = std::atoll(next().c_str());
    // atoll gives 0 for text without a number, which is turned down here along with an unknown
    // call.
    if (plan.call < 0 || plan.at < 1)
        return TPlan{};
    if (mode == "kill") {
        plan.mode = TPlan::Mode::Kill;
    } else if (mode == "fail") {
        plan.mode = TPlan::Mode::Fail;
        plan.error = ErrorNumber(next());
    }
    return plan;
}

}  // namespace

int FaultBeforeCall(TIoCall call)
{
    static const TPlan plan = ReadPlan();
    if (plan.mode == TPlan::Mode::None)
        return 0;
    static std::atomic<long long> counts[kAny + 1];
    const int index = static_cast<int>(call);
    const long long nth = ++counts[index];
    const long long total = ++counts[kAny];
    if (plan.mode == TPlan::Mode::Trace) {
        const std::string line = std::to_string(total) + " " + kCallNames[index] + "\n";
        const int saved = errno;
        [[maybe_unused]] const ssize_t put = ::write(plan.traceFd, line.data(), line.size());
        errno = saved;
        return 0;
    }
    // A call of another kind yields 0, which never equals at (1 or more). With kill:fsync:2 the
    // calls open, fsync, write, fsync stop at the fourth, where nth is 2 and total 4.
    if ((plan.call == kAny ? total : (plan.call == index ? nth : 0)) != plan.at)
        return 0;
    if (plan.mode == TPlan::Mode::Kill)
        ::kill(::getpid(), SIGKILL);
    return plan.error;
}

namespace {

int RecordFd()
{
    static const int fd = [] {
        const char* path = std::getenv("FERVANE_RECORD");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    return fd;
}

}  // namespace

bool Recording()
{
    return RecordFd() >= 0;
}

void RecordCall(const char* op, long long result, long long fd, long long offset, const char* path,
                const char* path2, const void* data, size_t size)
{
    const int out = RecordFd();
    if (out < 0)
        return;
    // Callers look at errno after recording, so the writes here must not disturb it.
    const int saved = errno;
    std::string record = std::string(op) + " " + std::to_string(result) + " " + std::to_string(fd) + " "
        + std::to_string(offset) + " " + std::to_string(data ? size : 0) + "\t" + (path ? path : "") + "\t"
        + (path2 ? path2 : "") + "\n";
    if (data)
        record.append(static_cast<const char*>(data), size);
    // One write per record, so that a kill leaves whole records only.
    for (size_t done = 0; done < record.size();) {
        const ssize_t put = ::write(out, record.data() + done, record.size() - done);
        if (put <= 0 && errno != EINTR)
            break;
        if (put > 0)
            done += size_t(put);
    }
    errno = saved;
}

}  // namespace fervane::host
