#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace fervane::host {

// What another copy of the program can ask of the running one. The one
// request is a fixed word: nothing received is ever run, opened or shown.
enum class TChannelRequest { Incomplete, Show, Invalid };

inline constexpr std::string_view kShowRequest = "show\n";

// The request in the bytes received so far; `ended`: the sender has closed.
// Anything but the exact request (longer, other bytes, cut short) is Invalid.
TChannelRequest ParseChannelRequest(std::string_view received, bool ended);

// The running copy's end of the single-instance channel: a Unix-domain socket
// beside the instance locks, mode 0600, that takes connections of this user
// only and reads a few bytes from each (bounded in count, size and time). The
// event loop watches it; nothing polls.
class TInstanceChannel {
public:
    explicit TInstanceChannel(std::function<void()> onShow);
    ~TInstanceChannel();  // closes the socket and removes its file
    TInstanceChannel(const TInstanceChannel&) = delete;
    TInstanceChannel& operator=(const TInstanceChannel&) = delete;

    // Listens at `path`. A socket file left there by a copy that was killed
    // is replaced: the caller holds the application lock, which decides who
    // runs. False when no socket can be made there.
    bool Listen(const std::string& path);

    static constexpr int kMaxPeers = 4;          // connections read at a time
    static constexpr int kPeerDeadlineMs = 2000;  // a peer that says nothing is dropped

private:
    struct TPeer;
    void Accept();
    void Read(TPeer& peer);
    void Drop(int id);

    std::function<void()> onShow_;
    std::string path_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::unique_ptr<TPeer>> peers_;
    int nextId_ = 0;
};

// The other copy's end: asks the copy listening at `path` to show its window.
// False when none listens there (or it runs as another user); never waits.
bool RequestShow(const std::string& path);

}  // namespace fervane::host
