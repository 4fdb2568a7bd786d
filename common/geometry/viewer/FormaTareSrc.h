// The shape viewer: a modal window that shows a picture and waits for its one button.
#ifndef COMMON_GEOMETRY_VIEWER_FORMATARESRC_H
#define COMMON_GEOMETRY_VIEWER_FORMATARESRC_H

#include "components.h"

#include <QDialog>
#include <QWidget>

class QPushButton;
class SFigura;

// The drawing surface. What is drawn on its canvas stays, like a picture on a bitmap, and is
// shown on a white ground at every paint (drawing does not ask for one: the viewer draws before
// it shows the window).
class TImagineTare : public QWidget
{
  public:
    explicit TImagineTare(QWidget *parent);
    components::TCanvas *Canvas()
    {
        return &desen;
    }
    const components::TRecordingCanvas &Desen() const
    {
        return desen;
    }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    components::TRecordingCanvas desen;
};

class TFormaTare : public QDialog
{
    Q_OBJECT

  public:
    explicit TFormaTare(QWidget *owner);

    TImagineTare *ImagineTare;
    // Closes the window with result 1.
    QPushButton *BContinuaTare;

  public slots:
    // The close box cancels: result 2.
    void reject() override;

  protected:
    // The form has no cancel button, so Escape does nothing.
    void keyPressEvent(QKeyEvent *event) override;
};

// Shows the two figures (DeseneazaDouaFiguri) in a modal viewer and answers its result: 1 when
// "Continua tare" closed it, 2 when its close box did. Needs the program's QApplication.
int BagaTareInFormaTare(SFigura *prima, SFigura *aDoua);

#endif
