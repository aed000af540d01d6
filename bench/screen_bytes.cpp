// The bytes Quillbox sends to a terminal, beside the fewest bytes that make
// the same changes (see fewest.h): a whole session of the worst case typed
// key by key (every key read alone, so every key is an update), each
// listing page, and a Left and a Backspace in a reply.
//
//   build/bench/quillbox_screen_bytes [--ascii] [--steps]
//
// --ascii: the glyphs of a terminal without UTF-8; --steps: every update of
// the session too, with the bytes, the fewest, and rows 3 and 24.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/posix/renderer.h"
#include "fewest.h"
#include "session.h"
#include "vt.h"

namespace {

using namespace qb;
using namespace qb::bench;

struct Step {
  std::size_t bytes;
  int fewest;
  std::string row3, row24;
  int column;
};

// A terminal display over the renderer, as the program's own, that checks
// every update on a terminal model and measures it against the fewest.
class MeasuredTerminal : public Display {
 public:
  explicit MeasuredTerminal(GlyphSet glyphs) : glyphs_(glyphs), renderer_(glyphs) {}

  void beforeScroll(const Screen&) override { ++scrolls_; }
  void beforeClear(const Screen&) override {
    cleared_ = true;
    scrolls_ = 0;
  }
  void present(const Screen& screen) override { update(screen, ""); }
  void beep() override { steps.push_back({1, 1, "", "", 0}); }
  void handOver(const Screen&) override { std::abort(); }
  void takeBack(Screen&, int&, int&) override { std::abort(); }
  bool isTerminal() const override { return true; }
  void finish(const Screen& screen) override { update(screen, renderer_.finish(screen)); }

  std::vector<Step> steps;

 private:
  void update(const Screen& screen, const std::string& after) {
    const std::string out = renderer_.render(screen, scrolls_, cleared_);
    const int fewest = fewestBytes(vt_, screen, scrolls_, glyphs_);
    vt_.feed(out);
    if (!vt_.shows(screen, glyphs_)) {
      std::fprintf(stderr, "the terminal does not show the model after update %zu\n", steps.size());
      std::exit(1);
    }
    vt_.feed(after);
    scrolls_ = 0;
    cleared_ = false;
    steps.push_back({out.size() + after.size(), fewest + static_cast<int>(after.size()),
                     screen.rowTrimmed(3), screen.rowTrimmed(24), screen.column()});
  }

  GlyphSet glyphs_;
  Renderer renderer_;
  Vt vt_;
  int scrolls_ = 0;
  bool cleared_ = false;
};

void row(const char* figure, double bytes, double fewest) {
  std::printf("%-44s %10.0f %10.0f %7.3f\n", figure, bytes, fewest,
              fewest > 0 ? bytes / fewest : 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  bool ascii = false;
  bool everyStep = false;
  for (int i = 1; i < argc; ++i) {
    ascii = ascii || std::strcmp(argv[i], "--ascii") == 0;
    everyStep = everyStep || std::strcmp(argv[i], "--steps") == 0;
  }
  const GlyphSet glyphs = ascii ? GlyphSet::Ascii : GlyphSet::Utf8;
  const std::string record = worstCaseRecord();

  MeasuredTerminal whole(glyphs);
  runSession(whole, record, typedReplies(worstCaseReplies()));
  std::size_t bytes = 0;
  long fewest = 0;
  for (const Step& s : whole.steps) {
    bytes += s.bytes;
    fewest += s.fewest;
  }
  // Each listing page: the first update at its prompt, the reply empty.
  std::vector<Step> pages;
  std::string shown;
  for (const Step& s : whole.steps) {
    const bool prompt =
        s.row24.rfind("<Enter> to continue", 0) == 0 || s.row24.rfind("End of listing", 0) == 0;
    if (prompt && s.row3 != shown) pages.push_back(s);
    if (prompt) shown = s.row3;
  }
  double pageBytes = 0, pageFewest = 0, most = 0, least = 1e9;
  int counted = 0;
  for (std::size_t i = 1; i + 1 < pages.size();
       ++i) {  // pages 2 to 37: the full ones after the first
    pageBytes += pages[i].bytes;
    pageFewest += pages[i].fewest;
    most = std::max(most, static_cast<double>(pages[i].bytes));
    least = std::min(least, static_cast<double>(pages[i].bytes));
    ++counted;
  }

  // A Left and a Backspace in a reply: "abcdef", Left, End, Backspace.
  std::vector<std::string> replies = worstCaseReplies();
  std::vector<Key> keys;
  for (char c : std::string("abcdef")) keys.push_back(Key::typed(static_cast<unsigned char>(c)));
  keys.push_back(Key::of(Key::Kind::Left));
  keys.push_back(Key::of(Key::Kind::End));
  keys.push_back(Key::of(Key::Kind::Backspace));
  keys.push_back(Key::typed(13));
  replies.erase(replies.begin());
  for (const Key& k : typedReplies(replies)) keys.push_back(k);
  MeasuredTerminal edits(glyphs);
  runSession(edits, record, keys);
  // Updates come before each key: the prompt, the five after "a" to "e",
  // the one after "f", then those after Left, End and Backspace.
  const Step& left = edits.steps[7];
  const Step& backspace = edits.steps[9];

  if (everyStep) {
    for (std::size_t i = 0; i < whole.steps.size(); ++i) {
      const Step& s = whole.steps[i];
      std::printf("%3zu %6zu %6d  %s | %s\n", i, s.bytes, s.fewest, s.row3.c_str(),
                  s.row24.c_str());
    }
  }
  std::printf("%-44s %10s %10s %7s\n", "figure", "bytes", "fewest", "ratio");
  row("whole session (worst case, key by key)", static_cast<double>(bytes),
      static_cast<double>(fewest));
  std::printf("  (%zu updates and beeps)\n", whole.steps.size());
  row("listing page, mean of pages 2-37", pageBytes / counted, pageFewest / counted);
  std::printf("  (%d pages, %.0f to %.0f bytes)\n", counted, least, most);
  row("Left in a reply", static_cast<double>(left.bytes), left.fewest);
  row("Backspace at the end of a reply", static_cast<double>(backspace.bytes), backspace.fewest);
  return 0;
}
