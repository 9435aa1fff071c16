#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A folder of the registry store held open. The files and folders in it are reached by
// their names from it, so a walk over a tree of keys does not look every path up again
// from the root, and a folder below it is never reached through a link: another program
// that puts a link where a key folder was cannot lead a walk or a save out of the hive.
// Internal to the registry store.
class RegistryFolder {
public:
    RegistryFolder() = default;
    ~RegistryFolder();
    RegistryFolder(const RegistryFolder&) = delete;
    RegistryFolder& operator=(const RegistryFolder&) = delete;
    RegistryFolder(RegistryFolder&& other) noexcept;
    RegistryFolder& operator=(RegistryFolder&& other) noexcept;

    // The folder at `path`, which may be reached through links (the hive's own folder may
    // be one the user made); closed when there is no folder there.
    static RegistryFolder open(const std::filesystem::path& path);
    // The folder `name` in this one, closed when it is missing, no folder, or a link.
    RegistryFolder child(const std::string& name) const;
    bool isOpen() const { return fd_ >= 0; }

    // Makes the folder `name` in this one, or takes the one there, and opens it; `made`
    // tells whether it was made now. Closed when it cannot be made or what has the name
    // is no folder (a link among them).
    RegistryFolder makeChild(const std::string& name, bool* made) const;

    // The content of the regular file `name`; empty when it is missing, unreadable or no
    // regular file (a pipe put there would otherwise stop the reader).
    std::string readFile(const std::string& name) const;
    // Only the first line of the file `name` (without its end of line).
    std::string readFirstLine(const std::string& name) const;
    // Replaces the file `name` through a temporary file and a rename, synced first, so a
    // reader sees the old content or the new one and a crash leaves one of the two. The
    // temporary file's name is the same for every writer: the store writes only while it
    // holds its hive's lock alone.
    bool writeFileAtomically(const std::string& name, const std::string& content) const;
    // Removes the file `name`; true when it is gone, also when it was not there.
    bool removeFile(const std::string& name) const;

    // What the folder holds but "." and "..", by name, in no order: its folders, and all
    // else (files, links, anything of another kind).
    struct Contents {
        std::vector<std::string> folders;
        std::vector<std::string> others;
    };
    Contents contents() const;
    // Whether something (of any kind) named `name` is in this folder.
    bool holds(const std::string& name) const;
    // Removes the folder `name` with everything in it; links in it are removed, never
    // followed. True when it is gone.
    bool removeTree(const std::string& name) const;

private:
    explicit RegistryFolder(int fd) : fd_(fd) {}

    int fd_ = -1;
    // Whether the folder was listed through this descriptor, which leaves its position
    // at the end: a second listing starts again from the beginning.
    mutable bool listed_ = false;
};
