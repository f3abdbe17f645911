// pdx sample DIR [--force]: writes a small related demo database (customers, products, orders,
// order lines and an operations log) through the engine, in code page 932.
//
// Everything comes from a fixed-seed generator, so two runs write the same records. The tables
// refer to each other: every order names an existing customer, every order line an existing
// order and product, and an order's total is the sum of its lines.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/write/writer.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"
#include "engine/time_units.h"

namespace pdxtool {
namespace {

namespace fs = std::filesystem;
using pdx::Field;
using pdx::FieldType;
using pdx::Value;

// SplitMix64: small, fast and the same on every platform (unlike the std distributions).
class Random {
public:
    // Equal seeds give equal sequences, which is what makes two runs of the command write the same
    // records.
    explicit Random(uint64_t seed) : state_(seed) {}
    // Steps the state by a fixed odd constant, then scrambles a copy of it; the scrambled value is
    // never fed back. Since the step is odd, the state takes all 2^64 values before it repeats, so
    // a seed of zero works too. The arithmetic relies on unsigned wraparound, which is well
    // defined.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= n < bound
    int below(int bound) { return int(next() % uint64_t(bound)); }
    // lo <= n <= hi
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // below(100) gives 0 to 99, so chance(30) is true for 0 to 29, chance(0) never and chance(100)
    // always. One number is drawn whatever the percentage.
    bool chance(int percent) { return below(100) < percent; }
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        // N is deduced from the array itself, so the index stays in range when entries are added.
        // Adding entries still changes which item a given draw selects.
        return items[below(int(N))];
    }

private:
    // The whole state of the generator. Adding, removing or reordering a draw anywhere changes the
    // data generated after it.
    uint64_t state_;
};

// Must stay below the number of distinct names companyName can build, or makeCustomers never ends:
// 25 stems, 16 trades and 4 patterns give 1600.
constexpr int kCustomers = 200;
constexpr int kOrders = 1000;
// Must be a multiple of kOrders, because makeOrders starts from the integer quotient (3000 / 1000
// = 3 lines each) and then only moves lines about. The quotient must also lie between 1 and 6.
constexpr int kOrderLines = 3000;
// Tied to kLongNotes in cmdSample: one entry in 60 takes the next size from that array, so 300
// entries use its five sizes exactly. From 360 entries on, the index would run past its end.
constexpr int kLogEntries = 300;

// The demo's tables, in the order they are written.
const char* const kTableNames[] = {"顧客", "Products", "受注", "受注明細", "操作ログ"};

// Goes through a day count, so callers can add days to a date or compare dates as plain integers.
pdx::Date dateOf(int y, int m, int d) {
    return pdx::Date{pdx::daysFromCivil(y, m, d)};
}
// The day is widened to 64 bits before the multiplication, since milliseconds outgrow 32 bits
// after 24 days. The double still holds such whole numbers exactly.
pdx::Timestamp timestampOf(pdx::Date day, int32_t msOfDay) {
    return pdx::Timestamp{double(int64_t(day.days) * pdx::kMsPerDay + msOfDay)};
}

// --- names and places ------------------------------------------------------------------------

const char* const kCompanyStems[] = {"山田", "東洋", "大和", "北斗", "三和",   "中央",   "富士",  "青葉", "桜井",
                                     "旭",   "丸山", "日光", "新星", "平和",   "太陽",   "光和",  "協和", "大成",
                                     "白川", "松風", "明治", "昭栄", "千代田", "武蔵野", "瀬戸内"};
const char* const kCompanyTrades[] = {"商事", "工業",     "物産", "電機", "製作所", "運輸", "建設", "食品",
                                      "印刷", "システム", "産業", "薬品", "商会",   "技研", "化学", "精機"};
const char* const kSurnames[] = {"佐藤", "鈴木", "高橋",   "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤",
                                 "吉田", "山田", "佐々木", "山口", "松本", "井上", "木村", "林",   "斎藤", "清水"};
const char* const kGivenNames[] = {"太郎", "花子", "一郎", "美咲", "健太", "由美", "翔太", "陽子",
                                   "大輔", "恵子", "直樹", "明美", "拓也", "裕子", "誠",   "愛"};

// Keeps the area code with its city, so that a customer's phone number agrees with the address.
struct Place {
    const char* prefecture;
    const char* city;
    // Text, to keep the leading zero. Its length, two or three digits, decides how makeCustomers
    // lays out the rest of the phone number.
    const char* areaCode;
};
const Place kPlaces[] = {
    {"東京都", "千代田区", "03"},          {"東京都", "新宿区", "03"},        {"東京都", "港区", "03"},
    {"大阪府", "大阪市北区", "06"},        {"神奈川県", "横浜市中区", "045"}, {"愛知県", "名古屋市中区", "052"},
    {"福岡県", "福岡市博多区", "092"},     {"北海道", "札幌市中央区", "011"}, {"宮城県", "仙台市青葉区", "022"},
    {"京都府", "京都市下京区", "075"},     {"兵庫県", "神戸市中央区", "078"}, {"広島県", "広島市中区", "082"},
    {"埼玉県", "さいたま市大宮区", "048"}, {"千葉県", "千葉市中央区", "043"}, {"静岡県", "静岡市葵区", "054"},
    {"新潟県", "新潟市中央区", "025"},     {"岡山県", "岡山市北区", "086"},   {"熊本県", "熊本市中央区", "096"},
    {"沖縄県", "那覇市", "098"},           {"長野県", "長野市", "026"},
};
const char* const kTowns[] = {"本町", "栄町", "中央", "旭町", "緑町", "幸町", "錦", "大手町", "元町", "宮前"};
const char* const kBuildings[] = {"第一ビル", "山田ビル", "センタービル", "中央ビル", "グランドビル"};

const char* const kCustomerNotes[] = {
    "請求書は月末締め翌月払い", "年末年始は配送不可", "上得意先",       "要事前連絡",
    "担当者交代あり",           "見積書は二部送付",   "与信枠見直し中", "午前中の納品希望"};

// Draws the name's parts first, then one of six equal cases to weight the patterns: three put 株式会社
// in front, two put it behind, and the last splits evenly between 有限会社 and 合同会社. Names can repeat;
// makeCustomers filters them.
std::string companyName(Random& rng) {
    std::string stem = rng.pick(kCompanyStems), trade = rng.pick(kCompanyTrades);
    switch (rng.below(6)) {
        case 0:
        case 1:
        case 2:
            return "株式会社" + stem + trade;
        case 3:
        case 4:
            return stem + trade + "株式会社";
        default:
            return (rng.chance(50) ? "有限会社" : "合同会社") + stem + trade;
    }
}

std::string personName(Random& rng) {
    // The first operand is made a std::string because two character pointers cannot be added. The
    // separator is a full-width space.
    return std::string(rng.pick(kSurnames)) + "　" + rng.pick(kGivenNames);
}

// Builds text rather than a number, so leading zeros survive: a count of 4 may give "0072". A
// count of 0 gives an empty string and draws nothing.
std::string digits(Random& rng, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += char('0' + rng.below(10));
    return s;
}

// --- products ----------------------------------------------------------------------------------

struct ProductSeed {
    const char* name;
    int price;  // yen
    const char* description;
};
// A product is known by its position here until the table is written: order lines hold the index,
// and productIds later turns it into the stored ProductID. The position also decides which
// products get a long description or are marked discontinued.
const ProductSeed kProducts[] = {
    {"ボールペン 黒 0.5mm", 120, "低粘度インクでなめらかに書けるボールペンです。"},
    {"ボールペン 赤 0.5mm", 120, "添削や校正に便利な赤インクのボールペンです。"},
    {"シャープペンシル 0.5mm", 350, "握りやすいラバーグリップ付き。"},
    {"油性マーカー 太字", 180, "紙、木、金属、プラスチックに書けます。"},
    {"蛍光ペン 5色セット", 480, "裏写りしにくい水性顔料インク。"},
    {"消しゴム プラスチック", 90, "消しくずがまとまりやすいタイプです。"},
    {"修正テープ 5mm", 260, "引くだけで真っすぐに修正できます。"},
    {"A4コピー用紙 500枚", 550, "白色度の高い普通紙。両面印刷に対応しています。"},
    {"A4コピー用紙 2500枚箱", 2480, "500枚入り5冊の箱売りです。"},
    {"B5ノート 罫線 10冊", 980, "7mm罫、30枚綴りの大学ノートです。"},
    {"付箋 75mm角 10冊", 880, "貼ってはがせる再剥離タイプ。"},
    {"クリアファイル A4 100枚", 1280, "透明度の高いポリプロピレン製です。"},
    {"フラットファイル A4 10冊", 650, "とじ具付きで書類の整理に便利です。"},
    {"パイプ式ファイル A4", 890, "背幅が伸縮し大量の書類を保管できます。"},
    {"ホチキス 中型", 780, "最大30枚まで綴じられます。"},
    {"ホチキス針 No.10 5箱", 320, "1箱1000本入りです。"},
    {"穴あけパンチ 2穴", 1150, "20枚まで一度に穴をあけられます。"},
    {"はさみ ステンレス", 420, "刃にのりが付きにくいフッ素加工。"},
    {"カッターナイフ 大型", 380, "オートロック式で安全に使えます。"},
    {"スティックのり", 150, "乾くと透明になる消えいろタイプです。"},
    {"セロハンテープ 18mm", 110, "幅18mm、長さ35mの定番品です。"},
    {"ガムテープ 布 50mm", 290, "手で切れる布粘着テープです。"},
    {"電卓 12桁", 1980, "大きな表示で見やすい卓上電卓です。"},
    {"デスクトレー A4 3段", 2200, "書類を種類ごとに分けて置けます。"},
    {"ホワイトボード 900×600", 8800, "壁掛け用の金具が付属しています。"},
    {"ホワイトボードマーカー 黒", 160, "においの少ないアルコールインク。"},
    {"レーザープリンタートナー 黒", 12800, "約6000枚印刷できる純正品互換トナーです。"},
    {"インクカートリッジ 4色", 4980, "シアン、マゼンタ、イエロー、ブラックのセット。"},
    {"USBメモリ 32GB", 1480, "USB3.0対応の小型メモリです。"},
    {"外付けハードディスク 2TB", 9800, "バックアップ用に最適な大容量モデル。"},
    {"無線マウス", 1980, "静音クリックで会議中も気になりません。"},
    {"キーボード 日本語配列", 2980, "テンキー付きのフルサイズキーボード。"},
    {"液晶モニター 24型", 19800, "フルHD表示、高さ調整スタンド付き。"},
    {"LANケーブル 5m", 680, "カテゴリー6対応のより線ケーブル。"},
    {"電源タップ 6口 2m", 1580, "雷ガード付きで安心です。"},
    {"事務用椅子 メッシュ", 24800, "通気性のよいメッシュ背もたれ。"},
    {"折りたたみテーブル", 15800, "会議室やセミナーで使える軽量タイプ。"},
    {"書庫 スチール 2段", 32000, "引き違い戸付きの収納庫です。"},
    {"シュレッダー A4", 12800, "クロスカットで機密書類を細断します。"},
    {"ラミネーター A3", 7800, "写真やポスターの保護に使えます。"},
    {"封筒 長形3号 100枚", 480, "郵便番号枠付きのクラフト封筒です。"},
    {"封筒 角形2号 100枚", 1280, "A4書類を折らずに入れられます。"},
    {"宛名ラベル A4 12面", 1680, "インクジェットとレーザーに対応。"},
    {"ゴム印 住所印", 2800, "ご指定の住所でお作りします。"},
    {"朱肉 速乾", 680, "乾きが速く、にじみにくい朱肉です。"},
    {"名刺 100枚 片面", 1800, "データ入稿で翌営業日に発送します。"},
    {"緑茶 ティーバッグ 100袋", 980, "来客用にも使える国産緑茶です。"},
    {"コーヒー豆 500g", 1680, "中煎りのオリジナルブレンドです。"},
    {"紙コップ 205ml 100個", 450, "ホットにもコールドにも使えます。"},
    {"ハンドソープ 詰め替え", 380, "植物由来の洗浄成分を使っています。"},
};
constexpr int kProductCount = int(sizeof kProducts / sizeof kProducts[0]);

// --- the log's long notes --------------------------------------------------------------------------

const char* const kLogSentences[] = {
    "月次の締め処理を実行し、売上と入金の突き合わせを行った。",
    "差異のあった三件については担当者に確認を依頼した。",
    "在庫数の棚卸しを行い、帳簿との差を調整した。",
    "配送業者の集荷時刻が変更になったため、出荷予定を見直した。",
    "顧客からの問い合わせに対し、納期の回答を行った。",
    "バックアップを外付けディスクに作成し、世代管理の設定を確認した。",
    "新しい価格表を反映し、見積書の書式を更新した。",
    "請求書の再発行依頼があり、宛名を修正して送付した。",
    "返品された商品を検品し、再販売できるものを在庫に戻した。",
    "年度末に向けて取引先の住所と電話番号の確認を進めている。",
};

// Appends whole sentences until the text has at least minBytes bytes of UTF-8, so it overshoots by
// less than one sentence and a line break. No sentence is cut, and so no multibyte character is
// either. A minimum of 0 gives an empty string.
std::string longNote(Random& rng, size_t minBytes) {
    std::string s;
    int paragraph = 0;
    while (s.size() < minBytes) {
        s += rng.pick(kLogSentences);
        // A paragraph break after each fourth sentence; it counts towards the size as well.
        if (++paragraph % 4 == 0) s += "\n";
    }
    return s;
}

// --- generated data --------------------------------------------------------------------------------

struct Customer {
    int64_t number;
    std::string company, contact, phone, address;
    pdx::Date registered;
    // Left as a default Value for customers without a note.
    Value note;
};

struct OrderLine {
    // Index into kProducts, not the ProductID the table assigns.
    int productIndex;
    int quantity;
    // The price charged, after any discount. It is always a whole number of yen, so sums and
    // products of these doubles are exact.
    double unitPrice;
};

struct Order {
    int customer;  // index into the customers
    pdx::Date day;
    int32_t ms;  // time of day
    bool shipped;
    std::vector<OrderLine> lines;
    // Multiplies quantity and price just as the 小計 column does when the lines are written, so an
    // order's 合計金額 equals the sum of its stored lines. Change the two together.
    double total() const {
        double t = 0;
        for (const auto& l : lines) t += l.quantity * l.unitPrice;
        return t;
    }
};

// Draws names until kCustomers distinct ones are found, then fills in the rest of the customer for
// each new name.
std::vector<Customer> makeCustomers(Random& rng) {
    std::vector<Customer> out;
    std::set<std::string> used;
    while (int(out.size()) < kCustomers) {
        std::string company = companyName(rng);
        // A repeated name is dropped before anything else is drawn for it. The number comes from
        // the size of the list, so skipped names leave no gaps: 1001 to 1200.
        if (!used.insert(company).second) continue;
        const Place& place = rng.pick(kPlaces);
        Customer c;
        c.number = 1001 + int64_t(out.size());
        c.company = company;
        c.contact = personName(rng);
        std::string area = place.areaCode;
        // Ten digits in all: a two-digit area code is followed by 4 + 4 digits (03-1234-5678), a
        // three-digit one by 3 + 4 (045-123-4567).
        c.phone = area + "-" + digits(rng, area.size() == 2 ? 4 : 3) + "-" + digits(rng, 4);
        c.address = std::string(place.prefecture) + place.city + rng.pick(kTowns) + std::to_string(rng.between(1, 9)) +
                    "丁目" + std::to_string(rng.between(1, 30)) + "-" + std::to_string(rng.between(1, 20));
        if (rng.chance(30))
            c.address += std::string(" ") + rng.pick(kBuildings) + std::to_string(rng.between(2, 9)) + "階";
        // Adds 0 to 2919 days, so the last possible date is 29 December 2022, before the first day
        // on which makeOrders places an order. Widening this range or moving the orders earlier
        // would break that.
        c.registered = pdx::Date{dateOf(2015, 1, 1).days + rng.below(365 * 8)};
        if (rng.chance(40)) c.note = std::string(rng.pick(kCustomerNotes));
        out.push_back(std::move(c));
    }
    return out;
}

// Prices in the order of kProducts, so a product index works for both.
std::vector<int> productPrices() {
    std::vector<int> prices;
    for (const auto& p : kProducts) prices.push_back(p.price);
    return prices;
}

// Orders over 2023 and 2024 in date order, with exactly kOrderLines lines in all.
std::vector<Order> makeOrders(Random& rng, const std::vector<Customer>& customers) {
    // Day counts, both ends included, so that an order can fall on the last day of 2024.
    const int first = dateOf(2023, 1, 1).days, last = dateOf(2024, 12, 31).days;
    std::vector<int> days(kOrders);
    for (int& d : days) d = rng.between(first, last);
    // Sorted before the orders are built, so that orders are inserted, and numbered by the
    // autoincrement field, in date order.
    std::sort(days.begin(), days.end());

    // Three lines each, then lines moved between random orders (1 to 6 lines per order).
    std::vector<int> lineCount(kOrders, kOrderLines / kOrders);
    // Four attempts per order on average. A move takes one line from a and gives it to b, for
    // example 3 and 3 become 2 and 4, so the total never changes. Attempts are skipped when both
    // are the same order, a has one line left or b already has six.
    for (int i = 0; i < kOrders * 4; ++i) {
        int a = rng.below(kOrders), b = rng.below(kOrders);
        if (a != b && lineCount[size_t(a)] > 1 && lineCount[size_t(b)] < 6)
            --lineCount[size_t(a)], ++lineCount[size_t(b)];
    }

    const auto prices = productPrices();
    // Orders from this day on count as recent and are mostly still unshipped.
    const int shippedBefore = dateOf(2024, 12, 20).days;
    std::vector<Order> orders;
    for (int i = 0; i < kOrders; ++i) {
        Order o;
        o.day = pdx::Date{days[size_t(i)]};
        // A customer orders only after registering; the sample's registrations all precede 2023.
        o.customer = rng.below(int(customers.size()));
        // Picks a minute from 540 to 1079 and a second, giving 09:00:00 to 17:59:59 in whole
        // seconds, expressed in milliseconds.
        o.ms = (rng.between(9 * 60, 18 * 60 - 1) * 60 + rng.below(60)) * 1000;
        // Older orders are shipped except for about 2 in 100; recent ones are shipped in about 30
        // of 100.
        o.shipped = o.day.days < shippedBefore ? !rng.chance(2) : rng.chance(30);
        // Products already on this order. A repeat is drawn again, so no product appears on two
        // lines of one order; the loop can end because kProducts has far more entries than the six
        // lines allowed.
        std::set<int> chosen;
        while (int(o.lines.size()) < lineCount[size_t(i)]) {
            int p = rng.below(kProductCount);
            if (!chosen.insert(p).second) continue;
            double price = prices[size_t(p)];
            // Rounds down: 350 becomes 315, then 31 tens, so 310.
            if (rng.chance(10)) price = double(int(price * 0.9 / 10) * 10);  // a discount, whole tens of yen
            o.lines.push_back({p, rng.between(1, 20), price});
        }
        orders.push_back(std::move(o));
    }
    return orders;
}

// --- writing ---------------------------------------------------------------------------------------

fs::path dbPath(const fs::path& dir, const std::string& table) {
    // Appends the extension to the name. The tables are created under this name, while
    // existingFiles also finds other letter cases.
    return dir / (table + ".DB");
}

// Files of a demo table already in the folder: the table, its index, blob file and journal, in
// any case of the name.
std::vector<fs::path> existingFiles(const fs::path& dir, const std::string& table) {
    std::vector<fs::path> found;
    // Looks at the folder itself, not at subfolders. The folder must exist, or the iterator
    // throws; cmdSample creates it first.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        for (const char* ext : {".DB", ".PX", ".MB", ".DB-journal"}) {
            if (pdx::text::equalIgnoreCase(name, table + ext)) found.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the list in the refusal message stable.
    std::sort(found.begin(), found.end());
    return found;
}

// Goes to standard error, as progress rather than output.
void report(const std::string& table, int64_t records) {
    std::cerr << table << ": " << records << " 件\n";
}

// Creates the table, inserts the rows and commits them together. With `autoNumbers`, collects the
// number the first field (an autoincrement) got in each row.
int64_t writeTable(const fs::path& dir, const std::string& name, const std::vector<Field>& fields, int keyFields,
                   const std::vector<std::vector<Value>>& rows, std::vector<int64_t>* autoNumbers = nullptr) {
    const fs::path db = dbPath(dir, name);
    pdx::CreateOptions options;
    // The key is made of the first keyFields fields, so key columns must lead the field list; 0
    // makes an unkeyed table.
    options.keyFieldCount = keyFields;
    options.codePage = 932;
    // The table has to exist on disk before TableWriter opens it.
    pdx::createTable(db, fields, options);
    pdx::TableWriter writer(db);
    for (const auto& row : rows) {
        int64_t index = writer.insert(row);
        // The number is assigned on insertion, so it is read back from the stored record. Entry k
        // of autoNumbers belongs to row k, which callers rely on. The first field must hold an
        // int64_t, or std::get throws.
        if (autoNumbers) autoNumbers->push_back(std::get<int64_t>(writer.record(index)[0]));
    }
    writer.commit();
    report(name, writer.recordCount());
    return writer.recordCount();
}

}  // namespace

// Checks the folder, clears or refuses existing demo files, generates customers and orders in
// memory, then writes the tables. Products and 受注 must come before 受注明細 and 操作ログ, which use the
// numbers assigned while those were written. The same generator keeps running through the writing,
// so moving a block also changes the data.
int cmdSample(const Args& args) {
    const fs::path dir = args.at(0, "DIR");
    const bool force = args.options.count("force") > 0;

    std::error_code ec;
    // The overload with an error code does not throw for a failed creation, so the message can
    // name the folder. A folder that already exists is no error.
    fs::create_directories(dir, ec);
    if (ec) throw pdx::IoError(dir.string() + ": フォルダを作成できません: " + pdx::systemMessage(ec));
    if (!fs::is_directory(dir)) throw pdx::IoError(dir.string() + ": フォルダではありません");

    // Look at every demo table before writing any, so that a refusal leaves the folder as it was.
    std::vector<fs::path> inTheWay;
    for (const char* table : kTableNames) {
        auto files = existingFiles(dir, table);
        inTheWay.insert(inTheWay.end(), files.begin(), files.end());
    }
    if (!inTheWay.empty()) {
        // Without --force, all the files found are named in one message and nothing has been
        // changed.
        if (!force) {
            std::string names;
            for (const auto& p : inTheWay) names += (names.empty() ? "" : ", ") + p.filename().string();
            throw pdx::Error(dir.string() + ": デモのテーブルが既にあります（" + names +
                             "）。置き換えるには --force を指定してください");
        }
        // Removes indexes, blob files and journals along with the tables, so that no leftover of
        // an old table sits beside a new one of the same name.
        for (const auto& p : inTheWay) {
            fs::remove(p, ec);
            if (ec) throw pdx::IoError(p.string() + ": 削除できません: " + pdx::systemMessage(ec));
        }
    }

    // A fixed seed; changing it changes the whole database.
    Random rng(20240401);
    const auto customers = makeCustomers(rng);
    const auto orders = makeOrders(rng, customers);

    // 顧客
    {
        std::vector<std::vector<Value>> rows;
        // Values are listed in the order of the field definitions below; the two lists must be
        // changed together.
        for (const auto& c : customers)
            rows.push_back({c.number, c.company, c.contact, c.phone, c.address, c.registered, c.note});
        writeTable(dir, "顧客",
                   {{"顧客番号", FieldType::Long, 0},
                    {"会社名", FieldType::Alpha, 40},
                    {"担当者", FieldType::Alpha, 20},
                    {"電話番号", FieldType::Alpha, 15},
                    {"住所", FieldType::Alpha, 60},
                    {"登録日", FieldType::Date, 0},
                    {"備考", FieldType::Memo, 20}},
                   1, rows);
    }

    // Products: ASCII table and field names, Japanese values.
    std::vector<int64_t> productIds;
    {
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < kProductCount; ++i) {
            const auto& p = kProducts[i];
            std::string description = p.description;
            // Products 0, 7, 14 and so on get at least 600 more bytes, so the memo column holds
            // both short and long texts.
            if (i % 7 == 0) {
                description += '\n';
                description += longNote(rng, 600);
            }
            // The empty first value leaves ProductID to the engine. The discontinued products are
            // those at positions 10, 21, 32 and 43.
            rows.push_back({std::monostate{}, std::string(p.name), double(p.price), int64_t(rng.between(0, 500)),
                            i % 11 == 10, description});
        }
        // Fills productIds in the order of kProducts, ready for the order lines to look up.
        writeTable(dir, "Products",
                   {{"ProductID", FieldType::AutoIncrement, 0},
                    {"Name", FieldType::Alpha, 40},
                    {"Price", FieldType::Currency, 0},
                    {"Stock", FieldType::Short, 0},
                    {"Discontinued", FieldType::Logical, 0},
                    {"Description", FieldType::Memo, 30}},
                   1, rows, &productIds);
    }

    // 受注
    std::vector<int64_t> orderNumbers;
    {
        std::vector<std::vector<Value>> rows;
        // The customer index becomes the customer's number here, so 顧客番号 refers to a row already
        // written to 顧客.
        for (const auto& o : orders)
            rows.push_back(
                {std::monostate{}, customers[size_t(o.customer)].number, o.day, pdx::Time{o.ms}, o.total(), o.shipped});
        writeTable(dir, "受注",
                   {{"受注番号", FieldType::AutoIncrement, 0},
                    {"顧客番号", FieldType::Long, 0},
                    {"受注日", FieldType::Date, 0},
                    {"受注時刻", FieldType::Time, 0},
                    {"合計金額", FieldType::Currency, 0},
                    {"発送済", FieldType::Logical, 0}},
                   1, rows, &orderNumbers);
    }

    // 受注明細: keyed on the order and the line number.
    {
        std::vector<std::vector<Value>> rows;
        // The index is needed as well as the order, because orderNumbers[i] is the number stored
        // for orders[i].
        for (size_t i = 0; i < orders.size(); ++i) {
            const Order& o = orders[i];
            for (size_t l = 0; l < o.lines.size(); ++l) {
                const OrderLine& line = o.lines[l];
                // Lines are recorded seven seconds apart: for an order at 09:00:00, the second
                // line is stamped 09:00:14. The limit keeps the time within the order's own day;
                // with present hours the latest is 18:00:41, well short of it.
                int32_t recorded = std::min<int32_t>(o.ms + int32_t(l + 1) * 7000, int32_t(pdx::kMsPerDay - 1));
                // Line numbers start again at 1 in each order, so order number and line number
                // together form a unique key.
                rows.push_back({orderNumbers[i], int64_t(l + 1), productIds[size_t(line.productIndex)],
                                int64_t(line.quantity), line.unitPrice, line.quantity * line.unitPrice,
                                timestampOf(o.day, recorded)});
            }
        }
        writeTable(dir, "受注明細",
                   {{"受注番号", FieldType::Long, 0},
                    {"行番号", FieldType::Short, 0},
                    {"商品ID", FieldType::Long, 0},
                    {"数量", FieldType::Short, 0},
                    {"単価", FieldType::Currency, 0},
                    {"小計", FieldType::Number, 0},
                    {"記録日時", FieldType::Timestamp, 0}},
                   2, rows);
    }

    // 操作ログ: unkeyed, in time order; a few notes are long enough to need several blob blocks.
    {
        // The opening word matters: the loop below puts an order number before events starting
        // with 受注 and a company name before those starting with 顧客.
        const char* const kEvents[] = {"受注を登録しました",     "顧客情報を更新しました", "商品の価格を改定しました",
                                       "出荷指示を送信しました", "請求書を発行しました",   "在庫を調整しました"};
        // UTF-8 sizes; in code page 932 each is about two thirds of that, all above 2 KiB.
        const size_t kLongNotes[] = {3600, 4500, 7000, 12000, 24000};
        std::vector<int64_t> stamps(kLogEntries);
        const int64_t from = int64_t(dateOf(2023, 1, 4).days) * pdx::kMsPerDay;
        // Adds less than 720 days to the start and cuts the offset to whole seconds. The start is
        // a whole day, so the sum is in whole seconds too.
        for (auto& s : stamps) s = from + int64_t(rng.next() % uint64_t(720 * pdx::kMsPerDay)) / 1000 * 1000;
        // The table has no key to order it, so the rows must be inserted in time order.
        std::sort(stamps.begin(), stamps.end());
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < kLogEntries; ++i) {
            const std::string event = rng.pick(kEvents);
            std::string what;
            // rfind from position 0 can match only at the start, so this is a prefix test.
            if (event.rfind("受注", 0) == 0) {
                what += "受注番号 ";
                what += std::to_string(orderNumbers[size_t(rng.below(kOrders))]);
                what += " の";
            } else if (event.rfind("顧客", 0) == 0) {
                what += customers[size_t(rng.below(kCustomers))].company;
                what += " の";
            }
            what += event;
            // Stays a default Value unless a note is chosen. Entries 59, 119, 179, 239 and 299
            // take sizes 0 to 4 of kLongNotes; of the others, about one in five gets a single
            // sentence.
            Value memo;
            if (i % 60 == 59)
                memo = "月次処理の記録\n" + longNote(rng, kLongNotes[size_t(i / 60)]);
            else if (rng.chance(20))
                memo = std::string(rng.pick(kLogSentences));
            rows.push_back({pdx::Timestamp{double(stamps[size_t(i)])}, what, memo});
        }
        writeTable(dir, "操作ログ",
                   {{"日時", FieldType::Timestamp, 0}, {"内容", FieldType::Alpha, 80}, {"メモ", FieldType::Memo, 40}},
                   0, rows);
    }
    return 0;
}

}  // namespace pdxtool
