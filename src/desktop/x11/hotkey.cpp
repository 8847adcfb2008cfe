// Global hotkeys on X11: passive key grabs on the root window, made and served
// by a listener thread with a display connection of its own.
//
// X has no "hotkey" object. A grab is one keycode with one exact modifier
// state, so each hotkey is grabbed once for every combination of the lock
// modifiers (Caps, Num, Scroll) that may be on when the user presses it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/text.h"
#include "desktop/hotkey.h"

namespace desktop {
namespace {

// The modifiers a hotkey can name. Everything else in an event's state (the
// locks, the mouse buttons, Mod3/Mod5) does not tell hotkeys apart.
constexpr unsigned kHotkeyModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned xModifiers(uint32_t mods) {
  unsigned m = 0;
  if (mods & MOD_ALT) m |= Mod1Mask;
  if (mods & MOD_CONTROL) m |= ControlMask;
  if (mods & MOD_SHIFT) m |= ShiftMask;
  if (mods & MOD_WIN) m |= Mod4Mask;
  return m;
}

// The keysym of a Windows virtual-key code; NoSymbol for codes the parser
// never produces.
KeySym keysymFor(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');  // the unshifted letter
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1 to F24
  switch (vk) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0D:
      return XK_Return;
    case 0x1B:
      return XK_Escape;
    case 0x20:
      return XK_space;
    case 0x21:
      return XK_Prior;
    case 0x22:
      return XK_Next;
    case 0x23:
      return XK_End;
    case 0x24:
      return XK_Home;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x2D:
      return XK_Insert;
    case 0x2E:
      return XK_Delete;
    default:
      return NoSymbol;
  }
}

std::string xErrorText(Display* dpy, int code) {
  char buf[256] = {};
  XGetErrorText(dpy, code, buf, sizeof buf);
  return buf;
}

// Catches the X errors of one display while it lives. The error handler is
// process-wide, so only one trap may exist at a time (the mutex) and errors
// of other connections (the toolkit's, for instance) go on to the handler
// that was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy) : lock_(mutex_), dpy_(dpy) {
    current_.store(this);
    previous_.store(XSetErrorHandler(&ErrorTrap::handle));
  }
  ~ErrorTrap() {
    XSetErrorHandler(previous_.load());
    previous_.store(nullptr);
    current_.store(nullptr);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request so far, then returns the
  // first error code seen since the last call (0 for none) and forgets it.
  int Sync() {
    XSync(dpy_, False);
    int code = code_;
    code_ = 0;
    return code;
  }

 private:
  // Called by Xlib on whichever thread reads the error.
  static int handle(Display* dpy, XErrorEvent* ev) {
    ErrorTrap* t = current_.load();
    if (t != nullptr && dpy == t->dpy_) {
      if (t->code_ == 0) t->code_ = ev->error_code;
      return 0;
    }
    XErrorHandler prev = previous_.load();
    return prev != nullptr ? prev(dpy, ev) : 0;
  }

  static inline std::mutex mutex_;
  static inline std::atomic<ErrorTrap*> current_{nullptr};
  static inline std::atomic<XErrorHandler> previous_{nullptr};

  std::lock_guard<std::mutex> lock_;
  Display* dpy_;
  int code_ = 0;  // written by handle() on this trap's own thread
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// One registered hotkey: the key and modifiers it was grabbed with.
struct Grabbed {
  KeyCode keycode;
  unsigned mods;
  std::string combo;
};

// The eventfd that wakes the listener to stop. Shared by the listener and
// its handle so that it stays open as long as either may use it.
class WakeFd {
 public:
  explicit WakeFd(int fd) : fd_(fd) {}
  ~WakeFd() { close(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  void Signal() {
    uint64_t one = 1;
    ssize_t n;
    do {
      n = write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }

 private:
  int fd_;
};

// What the listener thread hands to ListenHotkeys after registering.
struct Report {
  bool listening = false;
  std::vector<std::string> warnings;
};

// Owned by the listener thread alone from the moment it starts.
class Listener {
 public:
  Listener(std::vector<std::string> combos, std::function<void(const std::string&)> onPress,
           std::shared_ptr<WakeFd> wake)
      : combos_(std::move(combos)), onPress_(std::move(onPress)), wake_(std::move(wake)) {}

  // Listener thread: registers, reports, serves presses until woken through
  // the wake-up descriptor, then releases every grab.
  void Run(std::promise<Report> reported) {
    Report report;
    for (const std::string& combo : combos_) registerCombo(combo, report.warnings);
    if (grabbed_.empty()) {
      dpy_.reset();
      reported.set_value(std::move(report));
      return;
    }
    report.listening = true;
    reported.set_value(std::move(report));
    serve();
    release();
  }

 private:
  void registerCombo(const std::string& combo, std::vector<std::string>& warnings) {
    if (base::TrimSpace(combo).empty()) return;
    auto hk = ParseHotkey(combo);
    if (!hk.ok()) {
      warnings.push_back(hk.error().message());
      return;
    }
    if (!connect()) {
      // One line about the missing connection says it all; repeating it for
      // every hotkey would not.
      if (!displayReported_) warnings.push_back(displayFailure_);
      displayReported_ = true;
      return;
    }
    auto refused = [&](const std::string& why) {
      warnings.push_back(HotkeyTakenWarning(combo, why));
    };
    KeySym sym = keysymFor(hk->VK);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_.get(), sym);
    if (keycode == 0) {
      const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
      refused(std::string("no key for keysym ") + (name ? name : "NoSymbol"));
      return;
    }
    unsigned mods = xModifiers(hk->Mods);
    for (const Grabbed& g : grabbed_) {
      // The server would not refuse a second grab from the same client, but
      // one press must not fire twice: the second text is refused as another
      // client's grab would be.
      if (g.keycode == keycode && g.mods == mods) {
        refused(xErrorText(dpy_.get(), BadAccess));
        return;
      }
    }
    Window root = DefaultRootWindow(dpy_.get());
    ErrorTrap trap(dpy_.get());
    for (unsigned locks : lockCombos_) {
      XGrabKey(dpy_.get(), keycode, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    if (int code = trap.Sync()) {
      // Some lock combinations may have been granted; release them so the
      // combination is wholly the other client's.
      for (unsigned locks : lockCombos_) XUngrabKey(dpy_.get(), keycode, mods | locks, root);
      trap.Sync();
      refused(xErrorText(dpy_.get(), code));
      return;
    }
    grabbed_.push_back({keycode, mods, combo});
  }

  // Opens the connection on first use; false when it cannot be opened.
  bool connect() {
    if (dpy_) return true;
    if (!displayFailure_.empty()) return false;
    dpy_.reset(XOpenDisplay(nullptr));
    if (!dpy_) {
      displayFailure_ = "cannot open display " + base::Quote(XDisplayName(nullptr));
      return false;
    }
    // A lost server must end this listener, not the process (Xlib's default
    // is exit()). Once the handler returns, the connection is marked dead and
    // every later call on it does nothing.
    XSetIOErrorExitHandler(
        dpy_.get(),
        [](Display*, void* self) { static_cast<Listener*>(self)->connectionLost_ = true; }, this);
    Bool supported = False;
    detectableRepeat_ = XkbSetDetectableAutoRepeat(dpy_.get(), True, &supported) && supported;
    findLockCombos();
    return true;
  }

  // Every combination of the lock modifiers that are mapped: CapsLock is
  // always LockMask; NumLock and ScrollLock sit on whichever ModN the keymap
  // gives them.
  void findLockCombos() {
    std::vector<unsigned> locks = {LockMask};
    XModifierKeymap* map = XGetModifierMapping(dpy_.get());
    if (map != nullptr) {
      for (KeySym sym : {KeySym(XK_Num_Lock), KeySym(XK_Scroll_Lock)}) {
        KeyCode code = XKeysymToKeycode(dpy_.get(), sym);
        if (code == 0) continue;
        for (int mod = 0; mod < 8; mod++) {
          for (int k = 0; k < map->max_keypermod; k++) {
            if (map->modifiermap[mod * map->max_keypermod + k] != code) continue;
            unsigned mask = 1u << mod;
            // A lock that shares a modifier with Ctrl/Alt/Shift/Win cannot
            // be ignored without ignoring that modifier too.
            bool known = false;
            for (unsigned l : locks) known = known || l == mask;
            if (!known && (mask & kHotkeyModifiers) == 0) locks.push_back(mask);
          }
        }
      }
      XFreeModifiermap(map);
    }
    lockCombos_.clear();
    for (unsigned subset = 0; subset < (1u << locks.size()); subset++) {
      unsigned m = 0;
      for (size_t b = 0; b < locks.size(); b++) {
        if (subset & (1u << b)) m |= locks[b];
      }
      lockCombos_.push_back(m);
    }
  }

  void serve() {
    Display* d = dpy_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
    while (!connectionLost_) {
      // XPending reads what the server sent; events already read into
      // Xlib's queue would never wake poll, so drain the queue first.
      while (!connectionLost_ && XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      if (connectionLost_) break;
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) break;
    }
  }

  void handle(XEvent& ev) {
    switch (ev.type) {
      case KeyPress: {
        KeyCode code = static_cast<KeyCode>(ev.xkey.keycode);
        // Key events come only through our grabs. The press of a grabbed
        // combination starts an active grab that lasts until that key is
        // released, and its release always comes here. Keys pressed during
        // the grab come here too, but their release may come after the grab
        // has ended and go elsewhere, so they are only remembered while the
        // grab lasts.
        //
        // While a key is held, X repeats its KeyPress. A hotkey fires once
        // per physical press, so a press of a key that is still down is a
        // repeat.
        if (active_ == 0) {
          active_ = code;
        } else if (code == active_ ||
                   std::find(others_.begin(), others_.end(), code) != others_.end()) {
          return;
        } else {
          others_.push_back(code);
        }
        unsigned mods = ev.xkey.state & kHotkeyModifiers;
        for (const Grabbed& g : grabbed_) {
          if (g.keycode == code && g.mods == mods) {
            if (onPress_) onPress_(g.combo);
            return;
          }
        }
        return;
      }
      case KeyRelease: {
        KeyCode code = static_cast<KeyCode>(ev.xkey.keycode);
        if (!detectableRepeat_ && isRepeatRelease(ev)) return;
        if (code == active_) {
          active_ = 0;
          others_.clear();
        } else {
          std::erase(others_, code);
        }
        return;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        return;
      default:
        return;
    }
  }

  // Without detectable auto-repeat, X sends each repeat as a release and a
  // press with the same time stamp. The release of such a pair is not the
  // end of the physical press.
  bool isRepeatRelease(const XEvent& ev) {
    if (XEventsQueued(dpy_.get(), QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(dpy_.get(), &next);
    return next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode &&
           next.xkey.time == ev.xkey.time;
  }

  // Gives every combination back to the server before the listener is done.
  void release() {
    if (!connectionLost_) {
      Window root = DefaultRootWindow(dpy_.get());
      for (const Grabbed& g : grabbed_) {
        for (unsigned locks : lockCombos_) XUngrabKey(dpy_.get(), g.keycode, g.mods | locks, root);
      }
      XSync(dpy_.get(), False);
    }
    dpy_.reset();
  }

  std::vector<std::string> combos_;
  std::function<void(const std::string&)> onPress_;
  std::shared_ptr<WakeFd> wake_;

  DisplayPtr dpy_;
  std::string displayFailure_;
  bool displayReported_ = false;
  bool detectableRepeat_ = false;
  bool connectionLost_ = false;
  std::vector<unsigned> lockCombos_;
  std::vector<Grabbed> grabbed_;
  KeyCode active_ = 0;           // the key whose press started the active grab
  std::vector<KeyCode> others_;  // keys pressed down during that grab
};

// The caller's side of a running listener, shared by every copy of the stop
// function.
class Handle {
 public:
  Handle(std::thread t, std::shared_ptr<WakeFd> wake)
      : listenerId_(t.get_id()), thread_(std::move(t)), wake_(std::move(wake)) {}
  ~Handle() {
    // Dropping every copy of the stop function without calling it must not
    // leave grabs behind. On the listener thread itself (the callback held
    // the last copy) the thread cannot wait for itself: it is told to stop
    // and left to end on its own.
    if (std::this_thread::get_id() == listenerId_) {
      wake_->Signal();
      thread_.detach();
      return;
    }
    Stop();
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Concurrent and repeated calls all return after the listener has released
  // its grabs. Called from the press callback, waiting would never end: the
  // listener is only told to stop, and releases its grabs as soon as the
  // callback returns.
  void Stop() {
    if (std::this_thread::get_id() == listenerId_) {
      wake_->Signal();
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) return;
    wake_->Signal();
    thread_.join();
  }

 private:
  const std::thread::id listenerId_;  // set once, so any thread may read it
  std::mutex mu_;
  std::thread thread_;
  std::shared_ptr<WakeFd> wake_;
};

}  // namespace

HotkeyListener ListenHotkeys(const std::vector<std::string>& combos,
                             std::function<void(const std::string& combo)> onPress) {
  HotkeyListener out;
  out.stop = [] {};
  if (combos.empty()) return out;

  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    out.err = NoHotkeyRegistered({std::string("eventfd: ") + std::strerror(errno)});
    return out;
  }
  auto wake = std::make_shared<WakeFd>(wakeFd);
  std::promise<Report> promise;
  std::future<Report> reported = promise.get_future();
  auto listener = std::make_unique<Listener>(combos, std::move(onPress), wake);
  std::thread thread(
      [l = std::move(listener), p = std::move(promise)]() mutable { l->Run(std::move(p)); });
  Report report = reported.get();
  if (!report.listening) {
    // The thread has nothing left to do but end.
    thread.join();
    out.err = NoHotkeyRegistered(report.warnings);
    return out;
  }
  auto handle = std::make_shared<Handle>(std::move(thread), std::move(wake));
  out.stop = [handle] { handle->Stop(); };
  out.warnings = std::move(report.warnings);
  return out;
}

}  // namespace desktop
