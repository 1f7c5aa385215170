// Host directory listings, kept for the life of the process. Every case-blind
// name look-up and every find first reads a listing; a resident copy and a
// start-up that tries the same directories many times would otherwise read
// each one again for every name.
//
// A listing stays good while the directory keeps its device, inode and
// modification and change times. A change can keep those times when it
// falls within the file system's clock granularity of the change before
// it, so a listing taken less than a second after the directory's last
// change is trusted for a short while only, then read again.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_internal.h"
#include "platform/host_calls.h"

namespace {

struct directory_listing {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified = {}, changed = {};
    int64_t taken_ns = 0;  // on the clock of file times, before it was read
    std::vector<std::string> names;
};

// A process that wanders over many directories keeps at most this many
// listings; past it the cache starts again.
constexpr size_t listings_max = 256;

struct listing_cache {
    std::unordered_map<std::string, directory_listing> listings;
};

listing_cache cache;

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t now_ns()
{
    struct timespec now = {};
    host_calls.clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool trusted(const directory_listing& listing, const struct stat& info, int64_t now)
{
    if (listing.device != info.st_dev || listing.inode != info.st_ino || !same_time(listing.modified, info.st_mtim) ||
        !same_time(listing.changed, info.st_ctim))
        return false;
    int64_t last_change = std::max(nanoseconds(info.st_mtim), nanoseconds(info.st_ctim));
    if (listing.taken_ns - last_change >= dos_listing_settled_ns)
        return true;
    return now - listing.taken_ns >= 0 && now - listing.taken_ns < dos_listing_recent_trust_ns;
}

}  // namespace

const std::vector<std::string>* dos_directory_names(const std::string& directory)
{
    const std::string path = directory.empty() ? std::string("/") : directory;
    int64_t now = now_ns();
    struct stat info;
    if (host_calls.stat(path.c_str(), &info) != 0)
        return nullptr;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    auto known = cache.listings.find(path);
    if (known != cache.listings.end() && trusted(known->second, info, now))
        return &known->second.names;

    DIR* dir = host_calls.opendir(path.c_str());
    if (!dir) {
        if (known != cache.listings.end())
            cache.listings.erase(known);
        return nullptr;
    }
    directory_listing listing;
    listing.device = info.st_dev;
    listing.inode = info.st_ino;
    listing.modified = info.st_mtim;
    listing.changed = info.st_ctim;
    listing.taken_ns = now;
    while (struct dirent* entry = host_calls.readdir(dir))
        listing.names.push_back(entry->d_name);
    host_calls.closedir(dir);
    if (known == cache.listings.end() && cache.listings.size() >= listings_max)
        cache.listings.clear();
    directory_listing& kept = cache.listings[path];
    kept = std::move(listing);
    return &kept.names;
}

void dos_directory_forget(const std::string& directory)
{
    cache.listings.erase(directory.empty() ? std::string("/") : directory);
}

void dos_directory_reset() { cache = listing_cache(); }
