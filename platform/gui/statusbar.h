#pragma once
// A status bar of fixed-width panels, each showing one line of text, left to right.
#include <QString>
#include <QWidget>

#include <vector>

class TStatusBar : public QWidget {
public:
  // One panel per width, in order.
  TStatusBar(const std::vector<int>& widths, QWidget* parent = nullptr);

  int PanelCount() const { return int(fPanels.size()); }
  QString PanelText(int index) const { return fPanels.at(index).Text; }
  void SetPanelText(int index, const QString& text);
  int PanelWidth(int index) const { return fPanels.at(index).Width; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  struct Panel {
    QString Text;
    int Width;
  };
  std::vector<Panel> fPanels;
};
