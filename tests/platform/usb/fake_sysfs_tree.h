/*
 * Builds a temporary folder with devices and drivers subfolders laid out like sysfs USB entries,
 * which tests fill with entry folders, attribute files and driver symlinks; the destructor deletes
 * the whole tree. device writes the id files, an optional serial and product name, and binds the
 * entry to a usb driver, while interface writes an interface number and can bind a driver. Copying
 * is deleted so one object owns and removes the folder.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A throw-away folder laid out like /sys/bus/usb/devices, removed with the object.
class FakeSysfsTree {
public:
    FakeSysfsTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-sysfs-XXXXXX").string();
        // mkdtemp fills in the XXXXXX within the string's own buffer, so pattern then names the
        // created folder.
        if (::mkdtemp(pattern.data())) root_ = pattern;
        std::filesystem::create_directories(root_ / "devices");
        std::filesystem::create_directories(root_ / "drivers");
    }
    ~FakeSysfsTree()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(root_, ignored);
    }
    FakeSysfsTree(const FakeSysfsTree&) = delete;
    FakeSysfsTree& operator=(const FakeSysfsTree&) = delete;

    std::string devicesPath() const { return (root_ / "devices").string(); }

    // A device folder with the attributes given (an empty value writes an empty file).
    void device(const std::string& name, const std::string& vendor, const std::string& product,
                const std::string& serial = {}, const std::string& productName = {})
    {
        // Each value gets a trailing newline, as sysfs attribute files have.
        attribute(name, "idVendor", vendor + "\n");
        attribute(name, "idProduct", product + "\n");
        // An empty serial or product name creates no file; the vendor and product files are always
        // written, empty or not.
        if (!serial.empty()) attribute(name, "serial", serial + "\n");
        if (!productName.empty()) attribute(name, "product", productName + "\n");
        bind(name, "usb");
    }
    void interface(const std::string& name, const std::string& number, const std::string& driver = {})
    {
        attribute(name, "bInterfaceNumber", number + "\n");
        if (!driver.empty()) bind(name, driver);
    }
    void attribute(const std::string& name, const std::string& file, const std::string& contents)
    {
        // The entry folder is created on demand, so a test can make an entry with only the files
        // it wants.
        std::filesystem::create_directories(root_ / "devices" / name);
        std::ofstream(root_ / "devices" / name / file, std::ios::binary) << contents;
    }
    void bind(const std::string& name, const std::string& driver)
    {
        std::filesystem::create_directories(root_ / "drivers" / driver);
        std::error_code ignored;
        // Any existing driver link is removed first because create_directory_symlink fails when
        // the link path exists; this lets a later bind replace the earlier one.
        std::filesystem::remove(root_ / "devices" / name / "driver", ignored);
        std::filesystem::create_directory_symlink(root_ / "drivers" / driver, root_ / "devices" / name / "driver");
    }

private:
    // The folder made by mkdtemp, holding devices and drivers.
    std::filesystem::path root_;
};
