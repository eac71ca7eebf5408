#pragma once
// The two small SQLite stores beside the main database: the application store "TR.db",
// opened at start-up and held for the whole run, and the projector model library "data.db".
// Both hold one table DATA (one row per projector model).

#include <QString>

namespace torvel {

inline constexpr char kApplicationStoreFile[] = "TR.db";
inline constexpr char kModelLibraryFile[] = "data.db";
// Qt SQL connection name of the application store while it is open.
inline constexpr char kApplicationStoreConnection[] = "torvel-trdb";

// Opens DIR/TR.db; false when the file is missing or cannot be opened (nothing is created).
bool openApplicationStore(const QString& dataDir, QString* error = nullptr);
void closeApplicationStore();

// Creates a new store file with an empty DATA table; false when it exists or fails.
bool createStoreFile(const QString& path, QString* error = nullptr);

} // namespace torvel
