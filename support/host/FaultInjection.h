#pragma once

#include <cstddef>

// Faults on request, for the crash tests of the real program. The variable
// FERVANE_FAULT, read once at the first I/O call, names one of
//     kill:CALL:N          SIGKILL just before the N-th CALL
//     fail:CALL:N:ERRNO    the N-th CALL fails with ERRNO (EIO, ENOSPC, EXDEV, ...)
//     trace:PATH           one line "<n> <call>" per call appended to PATH
// where CALL is open, write, fsync, rename, unlink, close, send, syncfs or any (every
// call counts) and N starts at 1. The calls counted are those of host::Io()
// and the socket sends of net/'s table. Without the variable (the normal
// case) nothing is counted and every call goes through untouched.
namespace fervane::host {

enum class TIoCall { Open, Write, Fsync, Rename, Unlink, Close, Send, Syncfs };

// Called by the real I/O entry points before they act: 0 to go on, else the
// errno the call must fail with. Does not return when the plan says kill.
int FaultBeforeCall(TIoCall call);

// The record of the power-cut tests. With FERVANE_RECORD=PATH (read once, at
// the first call) every file call of host::Io() (and every folder made) is
// appended to PATH after it returned, one record per call, in order:
//     OP RESULT FD OFFSET SIZE <tab> PATH <tab> PATH2 <newline>
// followed by the SIZE bytes written (writes only). OP is open (FD is the
// flags), write, fsync, syncfs, rename, unlink, close or mkdir; OFFSET is where
// a write landed. Without the variable nothing is recorded.
bool Recording();
void RecordCall(const char* op, long long result, long long fd, long long offset, const char* path,
                const char* path2 = nullptr, const void* data = nullptr, size_t size = 0);

}  // namespace fervane::host
