// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <unistd.h>

#include <QByteArray>
#include <QEvent>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <utility>

#include "main_window.h"

namespace vantrel {

namespace {

// Holds a file back until the window is first on screen, as a drop can only come then: the
// window has drawn its welcome line when the analysis starts, and a "Read File Error" box comes
// over it instead of over a window that was never drawn (the analysis keeps the view from
// drawing until it ends).
class DropOnceExposed : public QObject {
 public:
  DropOnceExposed(TForm2& form, QUrl file) : QObject(&form), form_(form), file_(std::move(file)) {}

 protected:
  bool eventFilter(QObject* window, QEvent* event) override {
    // The window draws itself on this event; the drop is queued behind it.
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(window)->isExposed()) {
      window->removeEventFilter(this);
      form_.queueDrop({file_});
      deleteLater();
    }
    return false;
  }

 private:
  TForm2& form_;
  QUrl file_;
};

}  // namespace

std::string CurrentDirectory() {
  const std::unique_ptr<char, decltype(&std::free)> directory(get_current_dir_name(), &std::free);
  return directory ? std::string(directory.get()) : std::string();
}

std::string AbsolutePath(std::string_view path, std::string_view directory) {
  if (path.empty() || (path.front() != '/' && directory.empty())) return std::string(path);
  const std::string full =
      path.front() == '/' ? std::string(path) : std::string(directory) + '/' + std::string(path);

  std::string result;
  bool namesDirectory = false;  // a trailing "/" or "/.": the path must end in a directory
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string_view component(full.data() + start, end - start);
    namesDirectory = component.empty() || component == ".";
    if (!namesDirectory) (result += '/') += component;
    start = end + 1;
  }
  if (result.empty() || namesDirectory) result += '/';
  return result;
}

QUrl FileUrlOfPath(std::string_view path) {
  if (path.empty()) return QUrl();
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

void OpenCommandLineFile(TForm2& form, int argc, const char* const argv[]) {
  if (argc < 2) return;
  const QUrl file = FileUrlOfPath(AbsolutePath(argv[1], CurrentDirectory()));
  QWindow* window = form.windowHandle();
  if (!window || window->isExposed()) return form.queueDrop({file});
  window->installEventFilter(new DropOnceExposed(form, file));
}

}  // namespace vantrel
