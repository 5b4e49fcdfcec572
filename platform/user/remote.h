// Windows of other processes of the session, and this process's message socket.
//
// Every process that owns windows listens on an abstract Unix socket (SOCK_SEQPACKET) named by the
// session id and its pid; senders connect to it once per peer. One I/O thread per process accepts
// connections, reads records (session/msgrecord.h), checks them and hands the messages to the owning
// thread's queue, unless a thread that waits for its messages reads them first (WaitReadingRequests).
// A thread that sent on the real clock writes the request and reads the reply itself, polling the
// connection and its queue's eventfd, so it still serves messages sent to it meanwhile; the
// I/O thread reads the answers to posts and to sends waiting on a manual or virtual clock, completing
// the wait exactly as a reply from another thread would, and sees every connection close. That thread
// never waits on the platform clock, so it never counts for virtual time.
//
// A connection is accepted only from a process of the same user (SO_PEERCRED, as at connect time)
// that has joined this session's window table, alive or ended since but its pid not taken by another
// process; every record is checked before anything is taken from it.
#pragma once

#include "session/window_table.h"
#include "user/userstate.h"

namespace qz::user {

// The owner of a live window of another live process of the session.
bool RemoteWindow(HWND hwnd, session::WindowOwner* owner = nullptr);
// A live top-level window of another live process, as the session table records it.
bool RemoteTopLevel(HWND hwnd, session::TopLevelInfo& info);

// Sends a message (and waits as SendMessageTimeout does), notifies, or posts one to a window of
// another process. False with the last error set when it cannot be delivered: ERROR_INVALID_WINDOW_
// HANDLE (the window or its process is gone), ERROR_INVALID_PARAMETER (a message that may not cross
// processes, session::CrossesProcesses, or a control's own message; a bad WM_COPYDATA), ERROR_TIMEOUT,
// and for a post or a notify ERROR_NOT_ENOUGH_QUOTA (the receiver's queue is full): both wait (real
// time, at most 5 s) for the receiving process to say the message is queued. A peer that leaves 4,096 replies unread is
// disconnected.
bool RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs, LRESULT& result);
bool RemoteNotify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts to many windows of other processes (a broadcast): every post leaves before any answer is
// awaited, and the answers share one wait, so a stopped process costs that wait once, not per window.
// Returns how many were queued.
size_t RemotePostAll(const std::vector<HWND>& hwnds, UINT msg, WPARAM wParam, LPARAM lParam);
// ShowWindow on the window's own thread (waits for it); the window's thread makes it its active window.
bool RemoteShow(HWND hwnd, int cmd, BOOL& wasVisible);
bool RemoteActivate(HWND hwnd);

// Whether a class procedure is one of the platform's controls, whose messages from WM_USER to WM_APP
// take pointers and so never come from another process.
bool IsPlatformControlProc(WNDPROC proc);

// Sends the reply to a message another process sent, with the kernel lock held or not (the socket's
// lock is taken after it).
void QueueRemoteReply(const RemoteReply& to, LRESULT result, DWORD status);

// Starts listening (before this process's first window is visible to the session).
bool EnsureListening();

// Keeps the session's record of this process's window current: class, title, properties, styles,
// owner, last active pop-up, and its place in the z-order.
void PublishWindow(HWND hwnd);
void PublishZOrder(HWND hwnd);

// The session's top-level windows in z-order, this process's own in their local order.
std::vector<HWND> SessionTopLevel();

// The connection a reply from another process comes back on, read by the waiting thread itself.
class ReplyChannel {
 public:
  virtual int Fd() const = 0;
  // Names the connection for as long as the process lives, unlike its descriptor's number.
  virtual uint64_t Id() const = 0;
  // Reads one record that came on it (this wait's reply or another's) and hands it on; a connection
  // found closed ends every wait on it.
  virtual void ReadOne() = 0;

 protected:
  ~ReplyChannel() = default;
};

// Whether the calling thread, waiting on its queue `q` alone, may read the requests of other processes
// itself: the real clock, another process is connected to this one, and the thread's epoll set (with
// the queue's eventfd) is made, before the wait sets `polling`.
bool RequestsToRead(Queue& q);
// After RequestsToRead: waits at most `timeoutMs` (0: only looks) in that set, on the queue's eventfd,
// which the queue's wake writes while `polling`, and on every connection other processes made; then
// clears `polling` and reads one record from each connection that has one, handing it on as the I/O
// thread would. A thread waiting here is the first to be woken by a request (the I/O thread only when
// no thread waits), so a send to its window costs no hand-over between threads.
void WaitReadingRequests(Queue& q, int timeoutMs);
// Lets go of the calling thread's epoll set (its queue ends).
void ReleaseRequestReader();

// Waits, serving messages sent to this thread unless SMTO_BLOCK, until `m` is replied or the time-out
// passes; on the time-out a message still queued at `target` is withdrawn. False with ERROR_TIMEOUT
// then, or with the remote error when the peer refused the message or went away. With a `channel` the
// wait is a poll on it and on the queue's eventfd, and this thread reads the reply.
bool WaitForReply(const std::shared_ptr<Queue>& me, const std::shared_ptr<SentMessage>& m, UINT flags, DWORD timeoutMs,
                  Queue* target, LRESULT& result, ReplyChannel* channel = nullptr);

}  // namespace qz::user
