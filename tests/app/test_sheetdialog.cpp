// Message boxes of the application: a sheet on a shown window, an ordinary box otherwise.
#include "vrx_ModalSheetDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// What the answerer saw of the last box: whether it was shown, its texts, parent, modality, icon,
// the captions of its buttons in order, and the default button's caption.
struct TSeen {
    bool Shown = false;
    QString Title;
    QString Text;
    QWidget* Parent = nullptr;
    Qt::WindowModality Modality = Qt::NonModal;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
    QString Default;
};

// Returns the button's visible caption; the box argument is not used.
QString CaptionOf(QMessageBox&, QAbstractButton* Button) {
    return Button->text();
}

// Records the box and presses the button with the caption Press ("" for the Escape key).
TSheetDialogAnswerer Answer(TSeen& Seen, const QString& Press) {
    // Seen is captured by reference, so the local TSeen must outlive every box shown while this
    // answerer is set. cleanup clears the answerer for that reason.
    return [&Seen, Press](QMessageBox& Box) -> QAbstractButton* {
        Seen.Shown = true;
        Seen.Title = Box.windowTitle();
        Seen.Text = Box.text();
        Seen.Parent = Box.parentWidget();
        Seen.Modality = Box.windowModality();
        Seen.Icon = Box.icon();
        QAbstractButton* Pressed = nullptr;
        for (QAbstractButton* Button : Box.buttons()) {
            // A hidden button captioned "Escape" is neither listed nor pressable. A Press of ""
            // therefore matches nothing and returns nullptr, which the "Escape gives none" row
            // expects to give mrNone.
            if (!Button->isVisibleTo(&Box) && Button->text() == QLatin1String("Escape"))
                continue;
            Seen.Buttons << CaptionOf(Box, Button);
            if (CaptionOf(Box, Button) == Press)
                Pressed = Button;
        }
        // Default stays empty when the box has no default button.
        if (Box.defaultButton())
            Seen.Default = CaptionOf(Box, Box.defaultButton());
        return Pressed;
    };
}

} // namespace

class TestSheetDialog : public QObject {
    Q_OBJECT

    QWidget* Form = nullptr;

private slots:
    // Each test gets a fresh, unshown window; tests that need a sheet show it themselves.
    void init() {
        Form = new QWidget;
        Form->setWindowTitle("Preferences");
    }
    void cleanup() {
        // Clears the answerer first, since it still holds a reference to the finished test's local
        // TSeen.
        SetSheetDialogAnswerer({});
        delete Form;
        Form = nullptr;
    }

    void sheetOnShownWindow() {
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form));
        TSeen Seen;
        SetSheetDialogAnswerer(Answer(Seen, "No"));
        // Default index 1 picks the second button in bit order (Yes, No, Cancel), which is why the
        // default checked below is "No".
        const TModalResult Result = SheetMessageDlg("Question", "Save the share?", mtConfirmation,
                                                    ButtonSet({mbCancel, mbNo, mbYes}), 1, Form);
        QCOMPARE(Result, mrNo);
        QCOMPARE(Seen.Title, QStringLiteral("Question"));
        QCOMPARE(Seen.Text, QStringLiteral("Save the share?"));
        QCOMPARE(Seen.Parent, Form);
        QCOMPARE(Seen.Modality, Qt::WindowModal);
        QCOMPARE(Seen.Icon, QMessageBox::Question);
        // Always in bit order, whatever order the set was written in; the default is the second.
        QCOMPARE(Seen.Buttons, (QStringList{"Yes", "No", "Cancel"}));
        QCOMPARE(Seen.Default, QStringLiteral("No"));
    }

    void ordinaryBoxForHiddenWindow() {
        TSeen Seen;
        SetSheetDialogAnswerer(Answer(Seen, "OK"));
        // Form was never shown, so the box has no parent and is application modal, not a
        // window-modal sheet.
        QCOMPARE(SheetMessageDlg("T", "M", mtWarning, ButtonSet({mbOK, mbCancel}), 1, Form), mrOk);
        QVERIFY(Seen.Shown);
        QCOMPARE(Seen.Parent, nullptr);
        QCOMPARE(Seen.Modality, Qt::ApplicationModal);
        QCOMPARE(Seen.Icon, QMessageBox::Warning);
        QCOMPARE(Seen.Buttons, (QStringList{"OK", "Cancel"}));
    }

    void noWindowShowsNothing() {
        TSeen Seen;
        SetSheetDialogAnswerer(Answer(Seen, "OK"));
        // With no active window and a null parent, SheetMessageDlg shows nothing and returns
        // mrNone; Seen.Shown proves that the answerer was never called.
        QVERIFY(!QApplication::activeWindow());
        QCOMPARE(SheetMessageDlg("T", "M", mtError, ButtonSet({mbOK}), 0, nullptr), mrNone);
        QVERIFY(!Seen.Shown);
    }

    void results_data() {
        QTest::addColumn<int>("Button");
        QTest::addColumn<QString>("Caption");
        QTest::addColumn<int>("Result");
        QTest::newRow("Yes") << int(mbYes) << "Yes" << mrYes;
        QTest::newRow("No") << int(mbNo) << "No" << mrNo;
        QTest::newRow("OK") << int(mbOK) << "OK" << mrOk;
        QTest::newRow("Cancel") << int(mbCancel) << "Cancel" << mrCancel;
        QTest::newRow("Abort") << int(mbAbort) << "Abort" << mrAbort;
        QTest::newRow("Retry") << int(mbRetry) << "Retry" << mrRetry;
        QTest::newRow("Ignore") << int(mbIgnore) << "Ignore" << mrIgnore;
        QTest::newRow("All") << int(mbAll) << "All" << mrAll;
        QTest::newRow("No to all") << int(mbNoToAll) << "No to All" << mrNoToAll;
        QTest::newRow("Yes to all") << int(mbYesToAll) << "Yes to All" << mrYesToAll;
        // Help has a button but no result of its own, so pressing it gives mrNone.
        QTest::newRow("Help gives none") << int(mbHelp) << "Help" << mrNone;
        QTest::newRow("Close") << int(mbClose) << "Close" << mrClose;
        QTest::newRow("Escape gives none") << int(mbCancel) << "" << mrNone;
    }
    void results() {
        QFETCH(int, Button);
        QFETCH(QString, Caption);
        QFETCH(int, Result);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form));
        TSeen Seen;
        SetSheetDialogAnswerer(Answer(Seen, Caption));
        // Each row shows a box with just the one button from that row, with default index 0.
        QCOMPARE(SheetMessageDlg("T", "M", mtCustom, TMsgDlgButtons(1) << Button, 0, Form), Result);
    }

    void messageHasOneOKButton() {
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form));
        TSeen Seen;
        SetSheetDialogAnswerer(Answer(Seen, "OK"));
        ShowSheetMessage("Ping Failed", "No answer.", mtError, Form);
        QCOMPARE(Seen.Buttons, QStringList{"OK"});
        QCOMPARE(Seen.Icon, QMessageBox::Critical);
        Seen = TSeen();
        ShowSheetInfo("Ping Successful!", "Online.", Form);
        QCOMPARE(Seen.Buttons, QStringList{"OK"});
        QCOMPARE(Seen.Icon, QMessageBox::Information);
    }

    // Without an answerer the box is really shown and waits for a press.
    void realBoxWaitsForThePress() {
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form));
        // The timer fires while SheetMessageDlg is blocked in the box's own event loop, so the
        // active modal widget at that moment is the box. A failing QVERIFY here returns only from
        // the lambda.
        QTimer::singleShot(50, [] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(Box);
            QCOMPARE(Box->windowModality(), Qt::WindowModal);
            for (QAbstractButton* Button : Box->buttons())
                if (Button->text() == QLatin1String("Yes"))
                    Button->click();
        });
        QCOMPARE(SheetMessageDlg("T", "Really?", mtConfirmation, ButtonSet({mbYes, mbNo}), 1, Form), mrYes);
    }
};

QTEST_MAIN(TestSheetDialog)
#include "test_sheetdialog.moc"
