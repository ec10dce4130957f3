// The patient list with 100 000 patients: opening the tables, filtering by a
// three-letter name prefix, reordering the grid, appending one patient and
// updating one (each with the production index updated in place), and the
// grid model's reload.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "archive/patient_db.h"
#include "archive/patient_list_model.h"

namespace {

constexpr int kPatients = 100000;

// One database for all benchmarks, built once in a temporary folder, or in
// $ZORV88_BENCH_DB when set (kept, e.g. to start the program on it).
const QString& Folder() {
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString path = qEnvironmentVariableIsSet("ZORV88_BENCH_DB") ? qEnvironmentVariable("ZORV88_BENCH_DB")
                                                                           : dir.filePath(QStringLiteral("db"));
        zorv::PatientDatabase db(path);
        db.CreateEmpty();
        db.BeginBulk();
        const char* first[] = {"ANA", "BRUNO", "CARLA", "DANIEL", "ELISA", "FABIO", "GABRIELA", "HUGO", "IRIS", "JOAO"};
        const char* last[] = {"SILVA", "SOUZA", "COSTA", "LIMA", "ALVES", "PEREIRA", "RODRIGUES", "MARTINS"};
        for (int i = 0; i < kPatients; ++i) {
            zorv::ExamHeader h{};
            zorv::SetFieldText(h.Paciente, QStringLiteral("%1 %2 %3")
                                               .arg(QString::fromLatin1(first[i % 10]))
                                               .arg(QString::fromLatin1(last[(i / 10) % 8]))
                                               .arg(i));
            zorv::SetFieldText(h.Sobrenome, QString::fromLatin1(last[(i / 10) % 8]));
            zorv::SetFieldText(h.RG, QString::number(10000000 + i * 7));
            db.AppendPatient(h);
        }
        db.EndBulk();
        return path;
    }();
    return folder;
}

void OpenTables(benchmark::State& state) {
    const QString folder = Folder();
    for (auto _ : state) {
        zorv::PatientDatabase db(folder);
        db.Open();
        benchmark::DoNotOptimize(db.Patients().RecordCount());
    }
}
BENCHMARK(OpenTables)->Unit(benchmark::kMillisecond);

void OpenAndShowGrid(benchmark::State& state) {
    zorv::PatientDatabase db(Folder());
    for (auto _ : state) {
        db.Open();
        zorv::PatientListModel model;
        model.SetTable(&db.Patients());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(OpenAndShowGrid)->Unit(benchmark::kMillisecond);

void FilterThreeLetters(benchmark::State& state) {
    zorv::PatientDatabase db(Folder());
    db.Open();
    zorv::PatientListModel model;
    model.SetTable(&db.Patients());
    for (auto _ : state) {
        model.SetFilter(QStringLiteral("Nome = 'fab*'"));
        benchmark::DoNotOptimize(model.rowCount());
        model.SetFilter(QString());
    }
}
BENCHMARK(FilterThreeLetters)->Unit(benchmark::kMillisecond);

void ReorderByName(benchmark::State& state) {
    zorv::PatientDatabase db(Folder());
    db.Open();
    zorv::PatientListModel model;
    model.SetTable(&db.Patients());
    bool byName = true;
    for (auto _ : state) {
        model.SetOrder(byName ? QStringLiteral("Nome") : QStringLiteral("Sobrenome"));
        byName = !byName;
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(ReorderByName)->Unit(benchmark::kMillisecond);

void AppendPatientWithIndex(benchmark::State& state) {
    zorv::PatientDatabase db(Folder());
    db.Open();
    int n = 0;
    for (auto _ : state) {
        zorv::ExamHeader h{};
        zorv::SetFieldText(h.Paciente, QStringLiteral("NOVO PACIENTE %1").arg(++n));
        benchmark::DoNotOptimize(db.AppendPatient(h));
    }
}
BENCHMARK(AppendPatientWithIndex)->Unit(benchmark::kMillisecond)->Iterations(50);

// The new-patient dialog's append: the same-name check looks the name up in
// the index under the lock before appending.
void AppendPatientRefusingSameName(benchmark::State& state) {
    zorv::PatientDatabase db(Folder());
    db.Open();
    int n = 0;
    for (auto _ : state) {
        zorv::ExamHeader h{};
        zorv::SetFieldText(h.Paciente, QStringLiteral("OUTRO PACIENTE %1").arg(++n));
        benchmark::DoNotOptimize(db.AppendPatient(h, true));
    }
}
BENCHMARK(AppendPatientRefusingSameName)->Unit(benchmark::kMillisecond)->Iterations(20);

// A patient's data edited: name, surname and RG change, so three tags move
// the row's key.
void UpdatePatientWithIndex(benchmark::State& state) {
    zorv::PatientDatabase db(Folder());
    db.Open();
    std::uint32_t row = 1;
    int n = 0;
    for (auto _ : state) {
        row = (row * 7919 + 13) % db.Patients().RecordCount() + 1;
        zorv::ExamHeader h{};
        db.LoadPatient(row, h);
        zorv::SetFieldText(h.Paciente, QStringLiteral("EDITADO %1").arg(++n));
        zorv::SetFieldText(h.Sobrenome, QStringLiteral("SOBRENOME %1").arg(n % 97));
        zorv::SetFieldText(h.RG, QString::number(90000000 + n));
        db.UpdatePatient(row, h);
    }
}
BENCHMARK(UpdatePatientWithIndex)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
