#pragma once

#include "assets/asset.h"
#include "assets/asset_choosers.h"
#include "assets/asset_document.h"
#include "assets/asset_store.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QToolButton;
class QWidget;
class EditorDialogTest;

namespace Assets {

class Preview;

// The modal editor of one text or picture card, shared by CorvaneLauncher and
// Velorin. A host builds it on the stack with a store, the asset to edit (null for a
// new card, which resumes the store's last edit) and a parent, runs exec(), and after
// QDialog::Accepted takes savedAsset(). Cancelling saves no revision, but the last
// edit is remembered 250 ms after each change and when the dialog goes. GUI thread only.
class EditorDialog : public QDialog {
    Q_OBJECT

public:
    EditorDialog(Store store, std::shared_ptr<const Asset> asset, QWidget* parent = nullptr);
    ~EditorDialog() override;

    // Never null after an accepted run.
    std::shared_ptr<const Asset> savedAsset() const { return saved; }
    // Replaces the apply button's text; it follows later language changes.
    void setApplyText(const QString& text);
    // Background mode, with the first image template applied to a new card that has
    // no picture yet. Called before exec() by the hosts' image-library entries.
    void showImageLibrary();
    // The colour and file dialogs the editor asks; the Qt dialogs by default.
    void setChoosers(Choosers replacement) { choosers = std::move(replacement); }

private:
    friend class ::EditorDialogTest;

    void buildLibrary();
    void buildImageLibrary();
    void buildControls(QFormLayout* form);
    void fillControls();
    void filterTemplates();
    void retranslateTemplates();
    bool selectImageTemplate(const QString& id);

    void changed();
    void refresh();
    void startRender();
    void showRender(const QString& error);
    void remember();
    void showError(const QString& text);
    void setBackgroundMode(bool on);
    void chooseColor(QColor& field, QPushButton* button);
    void exportImage();
    void apply();
    void chooseImage();
    void importImage(const QString& path);
    void selectPreset(int preset);
    void updateModeControls();
    void fitControlsPane();
    void retranslate();
    void retranslateColourButtons();

    Store store;
    Document document;
    Document textModeDocument;
    Document backgroundModeDocument;
    std::shared_ptr<const Asset> saved;
    QImage renderedImage;
    QTimer refreshTimer;
    // The debounced render runs on the thread pool: a large card takes many frames to draw.
    // `renderTask` is the one in flight; a result is shown only when no edit came since it
    // started (`edits` counts them), and a debounce that fires meanwhile renders again after.
    QPointer<QObject> renderTask;
    quint64 edits = 0;
    bool renderAgain = false;
    QTimer rememberTimer;
    bool updating = false;
    bool editing = false;
    bool backgroundMode = false;
    int textPreset = -1;
    int backgroundPreset = -1;
    Choosers choosers;

    // Widgets, owned by their Qt parents.
    QPushButton* plainTextMode = nullptr;
    QPushButton* backgroundModeButton = nullptr;
    QSplitter* splitter = nullptr;
    QScrollArea* controlsPane = nullptr;
    QWidget* library = nullptr;
    QLabel* libraryTitle = nullptr;
    QListWidget* styleList = nullptr;
    QLabel* libraryHint = nullptr;
    QWidget* templatePage = nullptr;
    QComboBox* templateCategory = nullptr;
    QLineEdit* templateSearch = nullptr;
    QListWidget* templateList = nullptr;
    QLabel* status = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* applyButton = nullptr;
    Preview* preview = nullptr;
    QLabel* previewType = nullptr;
    QLabel* previewMaterial = nullptr;
    QFormLayout* form = nullptr;
    QPlainTextEdit* textEdit = nullptr;
    QPushButton* useTemplateText = nullptr;
    QFontComboBox* fontBox = nullptr;
    QSpinBox* fontSize = nullptr;
    QCheckBox* bold = nullptr;
    QComboBox* alignment = nullptr;
    QPushButton* textColour = nullptr;
    QLabel* transparentHint = nullptr;
    QWidget* backgroundControls = nullptr;
    QWidget* backgroundPanel = nullptr;
    QPushButton* backgroundColour = nullptr;
    QSpinBox* radius = nullptr;
    QLabel* pictureLabel = nullptr;
    QPushButton* importButton = nullptr;
    QCheckBox* cropModeBox = nullptr;
    QPushButton* resetCrop = nullptr;
    QPushButton* clearImage = nullptr;
    QToolButton* advancedToggle = nullptr;
    QWidget* advancedControls = nullptr;
    QSpinBox* lineSpacing = nullptr;
    QPushButton* strokeColour = nullptr;
    QSpinBox* strokeWidth = nullptr;
    QPushButton* shadowColour = nullptr;
    QSpinBox* shadowX = nullptr;
    QSpinBox* shadowY = nullptr;
    QSpinBox* padding = nullptr;
    QCheckBox* automaticSize = nullptr;
    QSpinBox* widthBox = nullptr;
    QSpinBox* heightBox = nullptr;
};

}  // namespace Assets
