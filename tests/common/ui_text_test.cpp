#include "common/ui_text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <set>
#include <thread>
#include <vector>

#include "common/cp1252.h"

namespace zorv {
namespace {

TEST(UiText, PortugueseTableWordings) {
    const UiTextTable& pt = PortugueseTexts();
    struct Case {
        int n;
        const char* text;
    };
    const Case cases[] = {
        {0, "&Arquivo"},
        {32, "Erro na abertura do arquivo ZORV88.DAT!"},
        {33, "Não conseguiu salvar o protocolo em C:\\ZORVDAT\\PROTPROG.DAT!"},
        {142, "Não"},
        {148, "Sim"},
        {572, "Houve alteração nos parâmetros.\nDeseja atualizar?"},
        {625, "O caminho não pode ser nulo nem conter: * ? \" < > |"},
        {738, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        if (c.text)
            EXPECT_EQ(pt.Text(c.n), QString::fromUtf8(c.text));
        else
            EXPECT_FALSE(pt.Text(c.n).isEmpty());
    }
    EXPECT_EQ(pt.Text(739), QStringLiteral("UiText 739"));
    EXPECT_EQ(pt.Text(-1), QStringLiteral("UiText -1"));
}

TEST(UiText, EveryTextHasWindows1252Bytes) {
    for (int n = 0; n < kUiTextCount; ++n) {
        const QString t = PortugueseTexts().Text(n);
        const QString back = Cp1252Decode(Cp1252Encode(t));
        EXPECT_EQ(back, t) << n;
    }
}

TEST(UiText, SwitchingTablesIsSafeWhileOthersRead) {
    CurrentUiTexts current;
    class Upper final : public UiTextTable {
      public:
        QString Text(int n) const override { return PortugueseTexts().Text(n).toUpper(); }
    } upper;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const QString t = current.Text(0);
            ASSERT_TRUE(t == QStringLiteral("&Arquivo") || t == QStringLiteral("&ARQUIVO")) << t.toStdString();
        }
    });
    for (int i = 0; i < 2000; ++i) current.Select(i % 2 ? static_cast<const UiTextTable&>(upper) : PortugueseTexts());
    stop = true;
    reader.join();
}

// Texts the two languages spell alike: words shared by Portuguese and Spanish
// ("Normal", "Sinusal", "Carga"), abbreviations, formulas and names.
constexpr int kSameInBothLanguages[] = {
    2,   8,   9,   10,  13,  20,  42,  43,  47,  61,  63,  67,  68,  70,  73,  74,  91,  92,  93,  98,  101, 102, 103,
    105, 106, 107, 108, 109, 112, 114, 115, 117, 123, 144, 145, 153, 157, 158, 163, 164, 177, 178, 181, 182, 188, 190,
    195, 197, 202, 203, 209, 213, 215, 230, 232, 233, 236, 238, 239, 242, 243, 244, 246, 248, 267, 271, 277, 279, 286,
    288, 295, 297, 306, 307, 309, 310, 313, 314, 318, 319, 323, 324, 327, 328, 330, 332, 336, 337, 345, 349, 379, 384,
    385, 386, 393, 394, 395, 397, 399, 400, 401, 402, 407, 408, 413, 418, 421, 422, 427, 430, 433, 434, 439, 441, 442,
    443, 458, 459, 463, 464, 469, 470, 471, 478, 479, 480, 482, 483, 484, 489, 490, 494, 502, 503, 514, 518, 527, 548,
    549, 558, 560, 565, 566, 574, 575, 577, 578, 579, 580, 586, 587, 591, 596, 597, 599, 604, 631, 633, 650, 652, 655,
    668, 682, 683, 691, 701, 703, 715, 719, 721, 722, 723, 724, 725, 726, 733, 734,
};

std::vector<QString> Placeholders(const QString& s) {
    std::vector<QString> out;
    static const QRegularExpression re(QStringLiteral("%[-+ 0#]*\\d*(?:\\.\\d+)?[a-zA-Z]"));
    for (auto it = re.globalMatch(s); it.hasNext();) out.push_back(it.next().captured());
    return out;
}

TEST(UiText, SpanishMatchesPortugueseInForm) {
    const std::set<int> same(std::begin(kSameInBothLanguages), std::end(kSameInBothLanguages));
    for (int n = 0; n < kUiTextCount; ++n) {
        SCOPED_TRACE(n);
        const QString pt = PortugueseTexts().Text(n);
        const QString es = SpanishTexts().Text(n);
        EXPECT_EQ(Placeholders(es), Placeholders(pt));
        EXPECT_EQ(es.count(QLatin1Char('&')), pt.count(QLatin1Char('&'))) << "accelerators";
        EXPECT_EQ(es.count(QLatin1Char('\n')), pt.count(QLatin1Char('\n'))) << "line breaks";
        EXPECT_EQ(es.startsWith(QLatin1Char(' ')), pt.startsWith(QLatin1Char(' '))) << "leading blank";
        EXPECT_EQ(es.endsWith(QLatin1Char(' ')), pt.endsWith(QLatin1Char(' '))) << "trailing blank";
        EXPECT_EQ(Cp1252Decode(Cp1252Encode(es)), es) << "Windows-1252 text";
        EXPECT_EQ(es == pt, same.count(n) == 1) << pt.toStdString() << " / " << es.toStdString();
    }
}

TEST(UiText, QuotedSpanishRows) {
    struct Case {
        int n;
        const char* text;
    };
    const Case cases[] = {
        {0, "&Archivo"},
        {1, "Sali&r"},
        {35, "Esta función solo puede ser ejecutada con el DSP activo"},
        {250, "VERIFICAR ELECTRODO"},
        {258, "Filtro de Línea de Base abajo de 72 BPM distorce el ECG!"},
        {557, "ZORV USB inaccesible! Monitorización no disponible!"},
        {664, "Error interno: No creo semáforo de acceso a el servidor TCP/IP"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpanishTexts().Text(c.n), QString::fromUtf8(c.text)) << c.n;
}

TEST(UiText, LanguageChoice) {
    EXPECT_EQ(&TextsForLanguage(0), &PortugueseTexts());
    EXPECT_EQ(&TextsForLanguage(1), &SpanishTexts());
    EXPECT_EQ(&TextsForLanguage(2), &PortugueseTexts()) << "an unknown language reads as Portuguese";
    CurrentUiTexts current;
    current.Select(TextsForLanguage(1));
    EXPECT_EQ(current.Text(0), QStringLiteral("&Archivo"));
}

}  // namespace
}  // namespace zorv
