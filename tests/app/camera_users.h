#pragma once

// The canvas camera in use by two programs over three connections, for the window tests:
// this test program twice and the program that started it, written into the consumer
// table as the camera filter writes it.
#include "app/camera_usage_widget.h"
#include "language/ui_text.h"
#include "platform/ipc/shared_mapping.h"
#include "platform/process/process_info.h"
#include "video/transport/camera_object_names.h"
#include "video/transport/camera_usage_memory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <unistd.h>

// Waits until `usage` has no scan in flight (60 s at most).
inline bool cameraUsageScanned(const CameraUsageWidget* usage)
{
    QDeadlineTimer deadline(60000);
    while (usage->scanInFlight() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !usage->scanInFlight();
}

// Writes the three connections into the table that the panel's first scan made, and
// returns once a scan that read them is shown: the panel holds them from then on.
inline void showCameraUsers(CameraUsageWidget* usage)
{
    ASSERT_NE(usage, nullptr);
    ASSERT_TRUE(cameraUsageScanned(usage));  // the first scan has made the table
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::usageMapping(4, &name));
    uint32_t error = 0;
    IpcFileMapping table;
    ASSERT_TRUE(
        table.open(IpcObjectKind::Mapping, name, CameraUsageMemory::kTableBytes, IpcOpenMode::OpenExisting, &error))
        << error;
    const uint32_t self = process_current_id(), parent = uint32_t(::getppid());
    auto* entries = static_cast<CameraUsageTable*>(table.data())->entries;
    entries[0] = {process_current_start_time(), 1, self, 2, 1920, 1080, 30, 0x3231564Eu};
    entries[1] = {process_current_start_time(), 2, self, 3, 1280, 720, 60, 0x32595559u};
    entries[2] = {process_query(parent).startTime, 3, parent, 1, 1920, 1080, 30, 0x3231564Eu};
    // No scan is in flight and none starts before this one, so it reads the entries.
    usage->refresh();
    ASSERT_TRUE(cameraUsageScanned(usage));
    ASSERT_EQ(usage->findChild<QLabel*>("cameraUsageCount")->text(), uiText("%1 个软件 · %2 路连接").arg(2).arg(3));
}
