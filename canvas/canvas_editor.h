#pragma once

#include "canvas/canvas_composer_port.h"
#include "canvas/canvas_persistence.h"
#include "video/canvas_records.h"
#include "assets/asset_choosers.h"

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class CanvasPreview;
class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QUndoGroup;
class QUndoStack;
class QVBoxLayout;
class QWidget;
class StreamEngine;

// The panel in which the user edits the draft scene of the canvas and drives the
// canvas output. It keeps the draft and the live output apart: nothing edited reaches
// the virtual camera until it is published, and a publish waits until the composer has
// rendered the draft. It owns the composer, the scenes with their undo stacks and the
// scene hotkeys. GUI thread only; `diagnostic` may also be emitted on the composition
// thread (the composer's status texts), so receivers connect queued or automatic.
class CanvasEditor : public QWidget {
    Q_OBJECT

public:
    CanvasEditor(CanvasPreview* preview, QWidget* parent);
    ~CanvasEditor() override;

    // --- Draft, output and composer --------------------------------------------------
    void bindSources(const std::array<StreamEngine*, 4>& engines);
    void setCanvasEnabled(bool on);
    void setAvailability(bool outputAllowed, bool cameraRegistered);
    void setCameraName(const QString& name, bool renameEnabled);
    void publish();
    void stopOutput();
    void setPreviewVisible(bool visible);
    void shutdown();
    QWidget* createOutputBar(QWidget* parent);
    QWidget* createDraftToolbar(QWidget* parent);

    QSize canvasSize() const;
    void configureComposer();
    bool draftReadyForOutput();
    void refreshFrame();
    void refreshSize();
    void edited();
    void updateControls();
    void saveLayout();

    // The live output: engaged exactly while the canvas output runs. Read-only.
    const std::optional<CanvasLayout>& output() const { return output_; }
    const CanvasLayout& draft() const { return draft_; }
    bool outputLive() const { return output_.has_value(); }

    // --- Layers ----------------------------------------------------------------------
    void rebuildLayers();
    int selectedIndex() const;
    int selectedLayer() const { return selectedLayer_; }
    void selectLayer(int key);
    void addSource(int channel);
    void moveLayer(int step);
    int nextLayerId() const;
    void duplicateLayer();
    void renameLayer();
    void moveLayerToEnd(bool front);
    void removeLayer();

    // --- Card, image and clip layers -----------------------------------------------------
    // A saved card as a new layer on top, selected; null does nothing.
    void addAsset(std::shared_ptr<const Assets::Asset> asset);
    // Stores a picture file as a new card and adds it; false after a failure that was
    // already shown to the user (the draft is unchanged then).
    bool addImage(const QString& path);
    void importImages();
    void createAsset();
    void openImageLibrary();
    void editAsset();
    // The modal dialog of the selected layer's effects; returns when it is closed.
    void editLayerEffects();
    // A muted background clip of an existing readable file, below every other layer.
    bool addMedia(const QString& path);

    // --- Scenes ----------------------------------------------------------------------
    void createScene(bool copy);
    void renameScene();
    void removeScene();
    bool selectScene(int index, bool publishScene);
    void storeScene();
    void rebuildScenes();
    void setupSceneHotkeys(bool enabled);
    const std::vector<CanvasPersistence::Scene>& scenes() const { return scenes_; }
    int currentScene() const { return currentScene_; }

    // --- Edit history ----------------------------------------------------------------
    void recordEdit();
    void applyEdit(const std::vector<CanvasLayer>& layers, int sizeMode, int selected);
    void beginGesture();
    void endGesture();
    QUndoGroup* undoGroup() const { return undoGroup_; }
    QUndoStack* undoStack(int scene) const;

    // Test seams: the composer the editor creates, and the question text and name
    // dialogs (a null function keeps the modal dialog).
    void setComposerFactory(CanvasComposerPort::Factory factory) { composerFactory = std::move(factory); }
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<bool(const QString& title, const QString& label, QString& text)> askText;
    // The warning box of a failed picture import (a null function keeps QMessageBox).
    std::function<void(const QString& title, const QString& text)> warn;
    // Runs a modal dialog the editor made (the asset editor, the effects dialog) and
    // returns its result; a null function runs `exec()`.
    std::function<int(QDialog& dialog)> runDialog;
    // The colour and file dialogs of the editor and of the asset editor it opens.
    Assets::Choosers choosers = Assets::systemChoosers();

signals:
    void outputChanged();
    void diagnostic(const QString& message);
    void renameCameraRequested();

private:
    friend class CanvasEditCommand;

    void buildSceneControls(QVBoxLayout* root);
    void buildEditingControls(QMenu* menu);
    void buildEffectControls(QMenu* menu);
    void buildAssetControls(QMenu* menu);
    int runModal(QDialog& dialog);
    void chooseMedia();
    void loadLayout();
    void showDraft();
    bool modalOpen() const;
    int sizeMode() const;
    void setSizeModeQuietly(int mode);
    void selectTopmostIfMissing();
    void setBaseline();
    void setUndoTexts();
    CanvasLayer* selected();
    bool askForText(const QString& title, const QString& label, QString& text);
    bool ask(const QString& title, const QString& text);

    CanvasPreview* preview;
    std::vector<CanvasPersistence::Scene> scenes_;
    int currentScene_ = 0;
    CanvasLayout draft_;
    int selectedLayer_ = -1;
    std::optional<CanvasLayout> output_;
    QString liveSceneId;
    bool publishPending = false;
    bool previewVisible = false;
    bool canvasEnabled = false;
    bool outputAllowed = false;
    bool cameraRegistered = false;
    QString statusOverride;
    // Why the output's last publication failed, as the composer told it (None: it went through).
    struct OutputFailure {
        SharedImageMemory::PublishFailure::Cause cause = SharedImageMemory::PublishFailure::Cause::None;
        QString text;
    } outputFailure;
    std::unique_ptr<CanvasComposerPort> composer;
    CanvasComposerPort::Factory composerFactory;
    std::array<StreamEngine*, 4> engines{};
    QTimer saveTimer;

    // Edit history.
    QUndoGroup* undoGroup_ = nullptr;
    std::vector<QUndoStack*> undoStacks;
    std::vector<CanvasLayer> baselineLayers;
    int baselineSizeMode = 2;
    int baselineSelection = -1;
    bool applying = false;
    bool gesture = false;
    int gestureCounter = 0;
    QObject* hotkeys = nullptr;

    // Widgets the editor drives.
    QMenu* toolsMenu = nullptr;
    QComboBox* orientation = nullptr;
    QComboBox* draftOrientation = nullptr;
    QLabel* draftFormat = nullptr;
    QLabel* frameInfo = nullptr;
    QComboBox* sceneList = nullptr;
    std::array<QAction*, 4> channelActions{};
    QLabel* layerCount = nullptr;
    QListWidget* layerList = nullptr;
    QPushButton* bringForward = nullptr;
    QPushButton* sendBackward = nullptr;
    QPushButton* duplicateButton = nullptr;
    QWidget* layerOptions = nullptr;
    QScrollArea* controlScroll = nullptr;
    QLabel* kindLabel = nullptr;
    QLabel* selectedName = nullptr;
    QSlider* scaleSlider = nullptr;
    QLabel* scaleValue = nullptr;
    QSlider* opacitySlider = nullptr;
    QLabel* opacityValue = nullptr;
    QPushButton* rotateButton = nullptr;
    QPushButton* centerButton = nullptr;
    QPushButton* editAssetButton = nullptr;
    QPushButton* effectsButton = nullptr;
    QWidget* outputPanel = nullptr;
    QLabel* outputTitle = nullptr;
    QLabel* sceneStatus = nullptr;
    QLabel* status = nullptr;
    QPushButton* publishButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* destination = nullptr;
    QPushButton* renameCamera = nullptr;
    QAction* renameLayerAction = nullptr;
    QAction* toFrontAction = nullptr;
    QAction* toBackAction = nullptr;
    QAction* removeAction = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
};
