// Hand-over of the HTTP control listener's playback requests to whoever
// starts the decoder. The listener thread only stores a request; the thread
// that starts and stops the decoder takes it, stops the decoder without a
// restart request (SafeExit(-1)) and starts it again with the request's
// argument list. Until the player window exists, the console program's main
// loop is that thread (ConsoleControl below).
#pragma once

#include <memory>
#include <string>
#include <vector>

// Listener thread: hands a decoder argument list over (copied); the next
// start plays it as channel record 6.
void PlayArgumentsFromControl(int count, const char* const arguments[]);
// Replaces channel record 6 by copies of the arguments (at most 40), saves its
// channel argument string as the setting `channel_arguments_6` (the stream
// server's password protected for the user, decoder/channel_arguments.h) and
// hands the request to the starting thread.
void StoreControlChannel(int count, const char* const arguments[]);
// Listener thread: hands a path or URL with a login and a password over
// (each kept to 1,023 characters). A second request before the first was
// taken replaces it.
void PlayFileFromControl(const char* path, const char* login, const char* password);

// A playback request of the control listener, owned by the thread that
// plays it: an argument list (record 6), or a path or URL with a login and a
// password (each kept to 1,023 characters).
struct ControlRequest {
  bool file = false;
  std::vector<std::string> arguments;
  std::string path, login, password;
};
// The player window takes the requests itself: each one is handed to the
// sink on the listener's thread, as an owned copy (the window posts it to
// its own thread). Null (the default) keeps them for TakeControlRequest.
using ControlRequestSink = void (*)(std::unique_ptr<ControlRequest> request);
void SetControlRequestSink(ControlRequestSink sink);

// Whether a request waits to be played.
bool ControlRequestPending();
// Takes the waiting request and gives the argument list to start the decoder
// with: record 6's, or for a file or URL the placeholder name, "/file" and
// the path (one element, whatever characters it holds). A file request
// saves its login as `AuthLogin_dyn` and keeps its password as the HTTP
// playback key. As the player window does, the setting `current_channel`
// becomes 6 or 0, and `EnableMulticastIP` and `MulticastIP` are cleared so
// that only the list chooses multicast. False when no request waits.
bool TakeControlRequest(std::vector<std::string>* arguments);
// Channel record 6: the argument list the listener handed over last.
std::vector<std::string> ControlChannelArguments();
// The key text of the last file or URL playback request (memory only).
std::string HttpPlaybackKeyText();

// Inside the console program's playback loop, right after its main loop:
// when a request waits, stops the decoder without a restart request
// (SafeExit(-1)) and returns true, so that the playback returns and its
// caller starts the request (ConsoleControl::Next).
bool StopForControlRequest();

// The console program's stand-in for the player window's handling of the
// listener's requests: the argument list of each playback.
class ConsoleControl {
 public:
  ConsoleControl(int argc, const char* const argv[]);
  int Count() const { return int(argv_.size()); }
  const char* const* Values() const { return argv_.data(); }
  // After a playback has returned: true with the next list when a request
  // waits, or when one was played before (the program then starts again
  // without options and stays for the next request, as the player window
  // does after the end of a file); false when the program ends.
  bool Next();

 private:
  void Use(const std::vector<std::string>& list);
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
  bool controlled_ = false;
};
