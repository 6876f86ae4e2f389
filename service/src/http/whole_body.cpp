/*
 * Gathers a request body in feed and runs the handler from finish, but only when the body arrived
 * complete and within the limit.
 */
#include "http/whole_body.hpp"

#include "errors.hpp"
#include "http/http_util.hpp"

namespace redar::http {

namespace {

class WholeBody final : public BodyReader {
 public:
  WholeBody(Request& req, std::size_t limit, Handler then) : req_(req), limit_(limit), then_(std::move(then)) {}

  bool feed(const char* data, std::size_t size) override {
    // Checked before the append, so a piece is taken whole or not at all: with a limit of 10 and 8
    // bytes held, a piece of 3 sets too_large_ and ends the reading.
    if (req_.body.size() + size > limit_) return too_large_ = true, false;
    req_.body.append(data, size);
    return true;
  }

  void finish(bool complete, Response& res) override {
    Router::guarded(res, [&] {
      // Tested before complete, because a body refused in feed may also count as incomplete and
      // would then be reported as BadInput.
      if (too_large_) throw ServiceError(ErrorKind::TooLarge, "the JSON body is too large");
      if (!complete) throw ServiceError(ErrorKind::BadInput, "the body could not be read");
      then_(req_, res);
    });
  }

 private:
  Request& req_;
  std::size_t limit_;
  Handler then_;
  bool too_large_ = false;
};

}  // namespace

std::unique_ptr<BodyReader> whole_body(Request& req, std::size_t limit, Handler then) {
  return std::make_unique<WholeBody>(req, limit, std::move(then));
}

}  // namespace redar::http
