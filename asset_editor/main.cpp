/*
 * Hands the arguments to qMain and returns its exit code unchanged.
 */
#include "asset_editor/velorin_main.h"

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
