// The engine's real collaborators: the screen grabber, the upload encoder,
// the chat-completions client and the change fingerprint. Kept apart from the
// engine so that its tests link without libcurl, X11 and libjpeg.
#include "agent/engine.h"
#include "capture/screen.h"
#include "vision/encode.h"
#include "vision/hash.h"

namespace agent {
namespace {

class screenGrabber : public Grabber {
 public:
  base::Result<base::Image> Grab(const capture::Region& r) override { return screen_.Grab(r); }

 private:
  capture::Screen screen_;
};

class jpegEncoder : public Encoder {
 public:
  base::Result<std::string> Encode(const base::Image& img, int64_t maxEdge,
                                   int64_t quality) override {
    return vision::EncodeJPEG(&img, maxEdge, quality);
  }
};

class perceptualHash : public Fingerprinter {
 public:
  vision::Fingerprint Of(const base::Image& img) override { return vision::Of(&img); }
  bool Changed(const vision::Fingerprint& prev, const vision::Fingerprint& cur,
               int64_t threshold) override {
    return cur.Changed(prev, threshold);
  }
};

}  // namespace

Deps RealDeps() {
  Deps d;
  d.grabber = std::make_shared<screenGrabber>();
  d.encoder = std::make_shared<jpegEncoder>();
  d.newProvider = [](llm::Options o) { return llm::New(std::move(o)); };
  d.fingerprinter = std::make_shared<perceptualHash>();
  d.clock = SteadyClock();
  return d;
}

}  // namespace agent
