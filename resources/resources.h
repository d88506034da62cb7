// Resources of the package's directories and distribution metadata.
#pragma once

// Builds the installed-metadata table from the global pool. Runs once.
void create_metadata_table(void);
