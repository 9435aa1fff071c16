#pragma once

// The request limits of the update worker; tests shorten them.
struct UpdateTimeouts {
    int manifestMs = 8000;
    int installerMs = 2700000;
    int stalledMs = 30000;  // without any data
};
