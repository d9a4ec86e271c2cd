#pragma once

// One pass over the slice list.
void runPass();
