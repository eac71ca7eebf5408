#pragma once
// The projector model library: the DATA tables of the model store "data.db" (the list the
// installer edits) and of the application store "TR.db" (the models that came with the
// program). Lookups by name and keyword read both, so a model is never added twice and a
// model added here is found again. Every value is bound; nothing is spliced into a statement.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace torvel::projector {

struct ProjectorModel {
    QString name, baud, parity, vga, video, powerOn, powerOff;
    bool operator==(const ProjectorModel&) const = default;
};

// The seven columns, in their order in DATA and in the dialog's list.
inline constexpr const char* kModelColumns[] = {"投影机型号", "波特率", "校验", "VGA", "VIDEO", "POWER ON", "POWER OFF"};
inline constexpr int kModelColumnCount = 7;
QString modelField(const ProjectorModel& m, int column);
void setModelField(ProjectorModel& m, int column, const QString& value);

class ModelLibrary {
public:
    // libraryPath: the model store file (never created here). applicationConnection: the Qt
    // SQL connection of the application store, held by the program (empty: none).
    explicit ModelLibrary(QString libraryPath, QString applicationConnection);
    ~ModelLibrary();
    ModelLibrary(const ModelLibrary&) = delete;
    ModelLibrary& operator=(const ModelLibrary&) = delete;

    // Opens the model store; false with the driver's text when it is missing or unreadable.
    bool open(QString* error = nullptr);
    bool isOpen() const { return m_open; }
    // The store file can be written (the installer may run the program from read-only media).
    bool writable() const;

    // All models of the model store, ordered by name.
    std::optional<QList<ProjectorModel>> LoadAll(QString* error = nullptr);
    bool Insert(const ProjectorModel& m, QString* error = nullptr);
    // rowsChanged, if given, gets the number of rows the update changed.
    bool Update(const QString& key, const ProjectorModel& m, QString* error = nullptr, int* rowsChanged = nullptr);
    bool Delete(const QString& name, QString* error = nullptr);

    // Whether a model of exactly this name (letter case significant) is in either store.
    std::optional<bool> NameExists(const QString& name, QString* error = nullptr);
    // Names containing the keyword (letter case ignored, LIKE wildcards taken literally), of
    // both stores, without repeats, ordered.
    std::optional<QStringList> FindByKeyword(const QString& keyword, QString* error = nullptr);
    // The model of this name: from the application store first, then from the model store.
    // An empty optional means an error; a found == false model means no such name.
    struct Lookup {
        bool found = false;
        ProjectorModel model;
    };
    std::optional<Lookup> GetByName(const QString& name, QString* error = nullptr);

    QString connectionName() const { return m_connection; }

private:
    QString m_path;
    QString m_appConnection;
    QString m_connection;
    bool m_open = false;
};

// Escapes the LIKE wildcards % and _ and the escape character itself with a backslash.
QString escapeLike(const QString& text);

} // namespace torvel::projector
