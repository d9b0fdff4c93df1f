// SPDX-License-Identifier: Apache-2.0
#pragma once

// The main window: the report view filling it, the find dialog, the drop of a file and its
// analysis, and the search over the report. A file can also be chosen with Ctrl+O.

#include <QList>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>

class QFileDialog;

namespace vantrel {

class FindDialog;
class ReportView;
class ViewReportSink;
class WindowAnalysisHost;

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  ReportView* RichEdit1;
  FindDialog* FindDialog1;

  std::string captionText;
  std::string droppedPath;
  std::string fileTitle;
  int searchStart = 0;

  void FormCreate();
  void FormShow();
  // Analyses the first of the dropped files; the others are not opened. It runs after the drop
  // event has returned: the program that started the drag waits inside it until then, so a
  // message box shown from the event itself would freeze that program.
  void WMDropFiles(const QList<QUrl>& files);
  void RichEdit1KeyDown(int key, Qt::KeyboardModifiers shift);
  void RichEdit1KeyUp();
  void RichEdit1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
  void FindDialog1Find();

  // Hands files to WMDropFiles once control is back in the event loop, the way a drop does;
  // the file named on the command line and the one chosen with Ctrl+O take the same road.
  void queueDrop(const QList<QUrl>& files);

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void showReadFileError();
  void showOpenDialog();

  std::unique_ptr<ViewReportSink> sink_;
  std::unique_ptr<WindowAnalysisHost> host_;
  QFileDialog* openDialog_ = nullptr;
};

}  // namespace vantrel
