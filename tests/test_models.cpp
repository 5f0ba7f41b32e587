// The model manager, map-model slots, the model commands, the vertex-model records, boxes and
// collision triangles, and rays and bodies against map models, all with small hand-built models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "consolecapture.h"
#include "entityworld.h"
#include "models/md2.h"
#include "models/models.h"
#include "models/vertmodel.h"
#include "render/render.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/physics.h"
#include "world/worldcommands.h"

namespace {

// --- hand-built meshes ---

// A mesh of numverts vertices per frame: positions frame-major, normals (0, 0, 1), texture coordinates
// from tcs when given.
modelmesh *addmesh(meshgroup &g, const char *name, int numverts, const std::vector<vec> &positions,
                   const std::vector<int> &tris, const std::vector<float> &tcs = {}) {
    // The group keeps a list of its meshes and the mesh points back at its group, so both links
    // are set here; a mesh with a wrong group pointer would look up frame counts and tags in the
    // wrong place.
    modelmesh *m = new modelmesh;
    m->group = &g;
    m->name = name ? newstring(name) : nullptr;
    m->numverts = numverts;
    m->numtris = int(tris.size() / 3);
    // Six floats per vertex and frame, the normal first and the position after it. The count comes
    // from positions, which must hold numframes x numverts entries: 100 frames of 3 vertices are
    // 300 positions, so 1800 floats.
    m->verts = new float[positions.size() * 6];
    for (size_t i = 0; i < positions.size(); i++) {
        float *v = m->verts + i * 6;
        v[0] = 0, v[1] = 0, v[2] = 1;
        v[3] = positions[i].x, v[4] = positions[i].y, v[5] = positions[i].z;
    }
    // Texture coordinates are shared by all frames, so there are two floats per vertex whatever
    // the frame count. The trailing () zeroes them, which is what a mesh built without tcs is left
    // with; surplus values in tcs are dropped by the loop below.
    m->tcverts = new float[numverts * 2]();
    for (size_t i = 0; i < tcs.size() && i < size_t(numverts) * 2; i++) m->tcverts[i] = tcs[i];
    m->tris = new unsigned short[tris.size()];
    // Indices are narrowed to 16 bits, so a mesh built here must stay below 65536 vertices. They
    // count within one frame, not across the frame-major array.
    for (size_t i = 0; i < tris.size(); i++) m->tris[i] = (unsigned short)tris[i];
    g.meshes.add(m);
    return m;
}

// The name is a heap copy, and the frame count has to be right before settags runs, because the
// tag array is sized from it. The share count and scale keep what the constructor gives them, so
// scaledmeshes sees a fresh group as unused.
meshgroup *newgroup(const char *name, int numframes) {
    meshgroup *g = new meshgroup;
    g->name = newstring(name);
    g->numframes = numframes;
    return g;
}

// Tags of every frame: names of frame 0, origins per frame and tag, axes the identity.
void settags(meshgroup &g, const std::vector<const char *> &names, const std::vector<vec> &origins) {
    // numtags has to be stored first: the allocation and the index f * numtags + t both read it.
    // For three tags, tag 2 of frame 1 is entry 5, in tags and in origins alike.
    g.numtags = int(names.size());
    g.tags = new meshtag[g.numframes * g.numtags];
    for (int f = 0; f < g.numframes; f++)
        for (int t = 0; t < g.numtags; t++) {
            meshtag &tag = g.tags[f * g.numtags + t];
            // Later frames get a null name, so code that looks a tag up by name must search the
            // first numtags entries.
            tag.name = f == 0 && names[t] ? newstring(names[t]) : nullptr;
            tag.origin = origins[f * g.numtags + t];
            tag.axis1 = vec(1, 0, 0), tag.axis2 = vec(0, 1, 0), tag.axis3 = vec(0, 0, 1);
        }
}

// The eight corners of an axis box, its twelve triangles.
void addbox(meshgroup &g, const vec &lo, const vec &hi, int frames = 1) {
    // The low three bits of i choose the high side in x, y and z. Corner 5 is binary 101, so it
    // lies at hi.x, lo.y, hi.z. Every frame repeats the same box.
    std::vector<vec> p;
    for (int f = 0; f < frames; f++)
        for (int i = 0; i < 8; i++) p.push_back(vec(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    // Two triangles per face, in the order low z, high z, low y, high y, low x, high x. The first
    // triangle uses corners 0, 1 and 3, which the collision triangle test relies on when it checks
    // corner positions.
    addmesh(g, "box", 8, p, {0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3});
}

// --- hand-built models the manager creates through its list of model kinds ---

std::map<std::string, std::function<meshgroup *(const char *)>> meshfiles; // by normalised path
// The script stands in for a model's configuration file. A model without an entry here loads with
// its defaults.
std::map<std::string, std::string> modelcfgs;                            // by model name
// opens counts reads of mesh files, failed ones included; made and deleted count handmodel
// constructors and destructors, also for models a test puts on the stack. They are globals, so
// modelsandbox::end has to zero them between tests.
int opens = 0, made = 0, deleted = 0;
std::vector<std::string> loadlog; // "kind name underload-is-me"

// A vertex model that loads from the maps above instead of from disk, following the steps of a
// real kind: find the mesh file, make a part with one skin per mesh, run the configuration, then
// scale. With kind "fail" it refuses to load, which lets a test see how the manager goes on to the
// next kind.
struct handmodel : vertmodel {
    const char *kind;
    explicit handmodel(const char *n, const char *k = "hand") : vertmodel(n), kind(k) { made++; }
    ~handmodel() override { deleted++; }
    // The same answer as the md2 that the shipped list makes, so a handmodel is not taken for an
    // md3 by its kind alone.
    int modelkind() override { return 1; }
    bool loadfiles() override {
        // A repeated call returns before the log line, so loadlog holds real load attempts and not
        // mere requests.
        if (loaded) return true;
        // Logged before any failure, so that failed probes can be counted too. The last word
        // records whether the manager had set modelunderload to this model by the time it called.
        loadlog.push_back(std::string(kind) + " " + name + (modelunderload == this ? " underload" : " elsewhere"));
        if (!strcmp(kind, "fail")) return false;
        fixedstring path;
        formatstr(path, "packages/models/%s/tris.hand", name);
        // The path must be a writable buffer, since the lookup normalises it in place. It calls
        // back into openmeshfile when the file is not already known, and otherwise hands out the
        // group an earlier model read.
        meshgroup *g = lookupmeshfile(path, this);
        if (!g) return false;
        // The index is taken before the add, so the first part is number 0.
        vertpart *p = new vertpart(this, parts.length());
        parts.add(p);
        p->meshes = g;
        // Skin i belongs to mesh i. The skins must exist before the configuration runs, because
        // its commands write into them.
        for (int i = 0; i < g->meshes.length(); i++) p->skins.add(modelskin(p));
        // The script runs between making the skins and scaling the meshes: earlier, its skin
        // commands would find no mesh skins, and later, mdlscale and mdltrans would come too late
        // for the scaledmeshes call below.
        auto cfg = modelcfgs.find(name);
        if (cfg != modelcfgs.end()) runscript(cfg->second.c_str());
        // The group may already serve another model at another scale, so the part takes whatever
        // comes back: the shared group itself or a scaled copy of it.
        p->meshes = scaledmeshes(g, scale, translate);
        // Set last, so a load that stopped early is not mistaken for a finished one.
        loaded = true;
        return true;
    }
    meshgroup *openmeshfile(const char *path) override {
        // Counted before the lookup, so a missing file adds to opens as well.
        opens++;
        auto f = meshfiles.find(path);
        return f == meshfiles.end() ? nullptr : f->second(path);
    }
    // Like md3's: configuration given before any part applies to a part of its own.
    bool defaultpart() override {
        vertpart *p = new vertpart(this, parts.length());
        parts.add(p);
        p->skins.add(modelskin(p));
        return true;
    }
};

// The manager's list holds plain function pointers taking just a name, so each kind of handmodel
// needs a small maker function of its own.
model *makehand(const char *name) { return new handmodel(name); }
model *makefailing(const char *name) { return new handmodel(name, "fail"); }

// A box 16 units on a side that stands on z 0 and is centred in x and y. Placed at (512, 512, 512)
// it fills 504..520 in x and y and 512..528 in z.
meshgroup *cratefile(const char *path) {
    meshgroup *g = newgroup(path, 1);
    addbox(*g, vec(-8, -8, 0), vec(8, 8, 16));
    return g;
}

// No models, no slots and no mesh files to begin with; end frees what was made.
struct modelsandbox {
    // The two makers the program came with. They are put back at the end, and one test reinstates
    // them early to look at the real list.
    model *(*savedmakers[2])(const char *);
    void begin() {
        // Save before overwriting. The null second entry leaves makehand as the sole kind, so a
        // failing model fails after one probe.
        for (int i = 0; i < 2; i++) savedmakers[i] = modelmakers[i];
        modelmakers[0] = makehand;
        modelmakers[1] = nullptr;
        // The keys must be in normalised form, with forward slashes and no dot segments, because
        // that is the form in which openmeshfile receives the path.
        meshfiles["packages/models/crate/tris.hand"] = cratefile;
        meshfiles["packages/models/barrel/tris.hand"] = cratefile;
    }
    void end() {
        // Models go first, while the counters still run, so their deletions do not show up in the
        // next test's numbers. The reset then drops the slots, which freeallmodels leaves in place
        // with null model pointers.
        freeallmodels();
        runscript("mapmodelreset");
        for (int i = 0; i < 2; i++) modelmakers[i] = savedmakers[i];
        meshfiles.clear();
        modelcfgs.clear();
        loadlog.clear();
        opens = made = deleted = 0;
        // A test may have pointed these at a model on its own stack; a command in a later test
        // would otherwise write through them.
        md3underload = nullptr;
        modelunderload = nullptr;
    }
};

// Gives each test an empty manager with the hand-built kind in place and undoes it afterwards. A
// derived fixture calls this SetUp first and this TearDown last, so that its own models live
// entirely inside the sandbox.
struct Models : testing::Test {
    modelsandbox sandbox;
    void SetUp() override { sandbox.begin(); }
    void TearDown() override { sandbox.end(); }
    static std::vector<std::string> printed(consolecapture &c) {
        // The capture has to be finished before its lines are read.
        c.finish();
        return c.lines;
    }
};

void expectvec(const vec &v, const vec &want, const char *what, float eps = 1e-4f) {
    EXPECT_NEAR(v.x, want.x, eps) << what;
    EXPECT_NEAR(v.y, want.y, eps) << what;
    EXPECT_NEAR(v.z, want.z, eps) << what;
}

} // namespace

// --- the manager ---

TEST_F(Models, NoNameNeedsASlotInRange) {
    // One slot exists, so without a name -1 and 1 both lie outside the range. The request must end
    // before a model is made or a table entry added.
    runscript("mmodel crate");
    EXPECT_EQ(acquiremodel(nullptr, -1, false), nullptr);
    EXPECT_EQ(acquiremodel(nullptr, 1, false), nullptr);
    EXPECT_EQ(modeltable.numelems, 0);
    EXPECT_EQ(made, 0);
}

TEST_F(Models, LoadsOnceAndRunsTheConfigurationOnce) {
    // mdlname answers with the model under load, so this line also proves that the configuration
    // runs while modelunderload is set.
    modelcfgs["crate"] = "echo (mdlname)";
    consolecapture c;
    model *a = acquiremodel("crate", -1, true);
    model *b = acquiremodel("crate", -1, false);
    std::vector<std::string> lines = printed(c);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(loadlog, std::vector<std::string>{"hand crate underload"});
    EXPECT_EQ(modelunderload, nullptr);
    // Counting this one line tells how often the script ran without depending on what else was
    // printed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "\f1crate"), 1) << testing::PrintToString(lines);
    ASSERT_NE(modeltable.find("crate"), nullptr);
    EXPECT_EQ(*modeltable.find("crate"), a);
    EXPECT_STREQ(a->modelname(), "crate");
}

TEST_F(Models, SlotsBindOnceAndAreAnsweredFromTheirModel) {
    // Slots 0 and 1 both name crate, the second with texture 4, and slot 2 names barrel. None of
    // them has a model yet; a slot is bound on the first request that uses it.
    runscript("mmodel crate; mmodel crate 4; mmodel barrel");
    model *byname = acquiremodel("crate", 1, false); // binds the empty slot 1
    ASSERT_NE(byname, nullptr);
    EXPECT_EQ(mapmodelat(1)->m, byname);
    EXPECT_EQ(mapmodelat(1)->texture, 4);
    EXPECT_EQ(acquiremodel(nullptr, 0, false), byname); // slot 0 finds it in the table
    EXPECT_EQ(made, 1);
    // A bound slot is never rebound, and is answered without looking at the table.
    model *barrel = acquiremodel(nullptr, 2, false);
    ASSERT_NE(barrel, nullptr);
    // The name decides the answer here, while slot 2 keeps barrel: giving an index fills an empty
    // slot but does not replace a bound one.
    EXPECT_EQ(acquiremodel("crate", 2, false), byname);
    EXPECT_EQ(mapmodelat(2)->m, barrel);
    // Slot 0 is still named crate, so getting barrel back shows that the bound pointer is used and
    // the name is not looked up again.
    mapmodelat(0)->m = barrel;
    EXPECT_EQ(acquiremodel(nullptr, 0, false), barrel);
}

// The failing kind logs its attempt and is deleted before the next one is tried, and
// modelunderload moves on to the new model each time. Two are made, one is deleted, and the
// survivor is of kind "hand".
TEST_F(Models, KindsAreTriedInOrderAndFailuresDeleted) {
    modelmakers[0] = makefailing;
    modelmakers[1] = makehand;
    model *m = acquiremodel("crate", -1, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(loadlog, (std::vector<std::string>{"fail crate underload", "hand crate underload"}));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(modelunderload, nullptr);
    EXPECT_EQ(static_cast<handmodel *>(m)->kind, std::string("hand"));
}

TEST_F(Models, TheShippedKindsStartWithMd2) {
    // Without md2 files the md2 made for the name fails, is deleted, and nothing is entered.
    for (int i = 0; i < 2; i++) modelmakers[i] = sandbox.savedmakers[i];
    // The probe is made directly by the first maker, outside the manager, so the test deletes it
    // itself.
    ASSERT_NE(modelmakers[0], nullptr);
    model *probe = modelmakers[0]("nothing/here");
    EXPECT_EQ(probe->modelkind(), 1);
    EXPECT_NE(dynamic_cast<md2 *>(probe), nullptr);
    delete probe;
    EXPECT_EQ(acquiremodel("nothing/here", -1, false), nullptr);
    EXPECT_EQ(modeltable.numelems, 0);
    EXPECT_EQ(modelunderload, nullptr);
}

TEST_F(Models, AMissingModelIsProbedOncePerMap) {
    // Six requests, by slot and by name, must lead to one load attempt. Without a memory of the
    // failure a missing model would be searched for again on every frame that draws it.
    modelmakers[0] = makefailing;
    runscript("mmodel crate");
    for (int frame = 0; frame < 3; frame++) {
        EXPECT_EQ(acquiremodel(nullptr, 0, false), nullptr);
        EXPECT_EQ(acquiremodel("crate", -1, true), nullptr);
    }
    EXPECT_EQ(loadlog.size(), 1u);
    EXPECT_EQ(deleted, 1);
    // A new map tries again, and a model that loads then is found.
    worldresets++;
    // Raising worldresets is what lets the remembered failure lapse, so the second attempt now
    // reaches the working maker. The log grows from one entry to two.
    modelmakers[0] = makehand;
    EXPECT_NE(acquiremodel(nullptr, 0, false), nullptr);
    EXPECT_EQ(loadlog.size(), 2u);
}

TEST_F(Models, NamesLeavingTheModelFolderAreRefused) {
    // Absolute paths, drive letters, and parent steps with either kind of slash are refused.
    // "crate/.." is refused too, although it would not climb above the model folder.
    const char *names[] = {"/etc/crate", "../crate", "crate/../../crate", "crate\\..\\..\\crate", "..\\crate",
                           "c:/crate", "crate/..", ""};
    for (const char *n : names) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(validmodelname(n));
        consolecapture c;
        EXPECT_EQ(acquiremodel(n, -1, false), nullptr);
        // Asked twice on purpose: exactly one line is expected for the two requests, so a refused
        // name does not fill the console frame after frame.
        EXPECT_EQ(acquiremodel(n, -1, false), nullptr);
        std::vector<std::string> lines = printed(c);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("model ") + n + " "), std::string::npos) << lines[0];
    }
    EXPECT_EQ(made, 0);
    // Single dots inside a name, dashes, underscores and subfolders stay allowed.
    for (const char *n : {"crate", "weapons/gun", "a.b/c-d_e"}) EXPECT_TRUE(validmodelname(n)) << n;
}

TEST_F(Models, MeshFilesAreShared) {
    auto twoparts = [](const char *path) {
        meshgroup *g = newgroup(path, 1);
        addbox(*g, vec(0, 0, 0), vec(1, 1, 1));
        return g;
    };
    meshfiles["packages/models/shared/tris.md3"] = twoparts;
    handmodel a("a"), b("b");
    // Two spellings of one file. In the second, the backslashes turn into slashes, "." vanishes
    // and "shared\.." cancels out, leaving the first spelling. Both are arrays because the lookup
    // rewrites them.
    char p1[] = "packages/models/shared/tris.md3", p2[] = "packages\\models\\.\\shared\\..\\shared\\tris.md3";
    meshgroup *g1 = lookupmeshfile(p1, &a);
    meshgroup *g2 = lookupmeshfile(p2, &b);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(opens, 1);
    EXPECT_STREQ(p2, "packages/models/shared/tris.md3"); // normalised in place
    char missing[] = "packages/models/none/tris.md3";
    EXPECT_EQ(lookupmeshfile(missing, &a), nullptr);
    EXPECT_EQ(lookupmeshfile(missing, &a), nullptr);
    // One read for the shared file, which the second lookup did not repeat, and two for the
    // missing one.
    EXPECT_EQ(opens, 3); // a file that could not be read is read again
}

TEST_F(Models, FreeingDeletesEachModelOnceAndForgetsThem) {
    // Two slots share one crate, so three slots hold two models. Deleting once per slot would free
    // the crate twice; deletion has to go by model.
    runscript("mmodel crate; mmodel crate; mmodel barrel");
    for (int i = 0; i < 3; i++) ASSERT_NE(acquiremodel(nullptr, i, false), nullptr);
    // Left pointing at a model about to be freed, to check that freeallmodels clears this pointer
    // as well as the slots and the table.
    modelunderload = mapmodelat(0)->m;
    EXPECT_EQ(made, 2);
    freeallmodels();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(modeltable.numelems, 0);
    EXPECT_EQ(modeltable.find("crate"), nullptr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(mapmodelat(i)->m, nullptr);
    EXPECT_EQ(modelunderload, nullptr);
    // A later request loads anew rather than reaching the freed model.
    model *again = acquiremodel(nullptr, 0, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(made, 3);
}

// --- map-model slots ---

TEST_F(Models, MapModelSlots) {
    // The third argument is the texture and the fourth the name; the first two and the trailing
    // word leave no trace in what is checked here.
    runscript("mapmodel 0 0 3 crate ignored");
    ASSERT_EQ(mapmodelslots.length(), 1);
    EXPECT_STREQ(mapmodelat(0)->name, "crate");
    EXPECT_EQ(mapmodelat(0)->texture, 3);
    EXPECT_EQ(mapmodelat(0)->m, nullptr);
    EXPECT_EQ(mapmodelat(1), nullptr);
    EXPECT_EQ(mapmodelat(-1), nullptr);
    std::string longname(400, 'x');
    runscript(("mmodel " + longname).c_str());
    // The name buffer holds 260 bytes, so 400 characters are cut to 259 plus the terminator.
    EXPECT_EQ(strlen(mapmodelat(1)->name), 259u);
    // A reset forgets the slots, not the models: index 0 is free again and finds the loaded model.
    model *m = acquiremodel(nullptr, 0, false);
    ASSERT_NE(m, nullptr);
    runscript("mapmodelreset; mmodel barrel");
    EXPECT_EQ(mapmodelslots.length(), 1);
    EXPECT_EQ(mapmodelat(0)->m, nullptr);
    model *b = acquiremodel(nullptr, 0, false);
    EXPECT_NE(b, m);
    runscript("mapmodelreset; mmodel crate");
    EXPECT_EQ(acquiremodel(nullptr, 0, false), m);
    // Crate and barrel were each made once: the slots were reset twice, but the loaded models
    // stayed in the table.
    EXPECT_EQ(made, 2);
}

// --- general commands ---

TEST_F(Models, CommandsWithoutTheirModelSayWhy) {
    // Each row runs with nothing under load, so the command must print its one line and change
    // nothing.
    struct row {
        const char *script, *line;
    } rows[] = {
        {"mdlcullface 0", "not loading a model"},     {"mdlspec 50", "not loading a model"},
        {"mdlscale 50", "not loading a model"},       {"mdlname", "not loading a model"},
        {"mdlbb 1 2 3", "not loading a model"},       {"mdlenvmap 1 1 \"\"", "not loading a model"},
        {"md2pitch 1 0 0 0", "not loading an md2"},   {"md2anim idle 0 1 10 0", "not loading an md2"},
        {"md3pitch 1 0 0 0", "not loading an md3"},   {"md3anim idle 0 1 10 0", "not loading an md3"},
        {"md3load tris.md3", "not loading an md3"},   {"md3link 0 1 tag_weapon", "not loading an md3"},
        {"md3skin * skin.png", "not loading an md3"}, {"md3alphatest * 0.5", "not loading an md3"},
        {"md3spec * 50", "not loading an md3"},       {"md3shader * stdmodel", "not loading an md3"},
    };
    for (const row &r : rows) {
        consolecapture c;
        runscript(r.script);
        std::vector<std::string> lines = printed(c);
        EXPECT_EQ(lines, std::vector<std::string>{r.line}) << r.script;
    }
    // A model of the other kind, or one without parts, is no md3 to work on.
    handmodel m("empty");
    // This model has no parts, and these commands work on the last part, so a non-null
    // md3underload is not enough for them.
    md3underload = &m;
    consolecapture c;
    runscript("md3spec * 50; md3anim idle 0 1 10 0");
    EXPECT_EQ(printed(c), (std::vector<std::string>{"not loading an md3", "not loading an md3"}));
}

TEST_F(Models, GeneralSettings) {
    handmodel m("crate");
    // The default part is made up front so that the reference to its skin stays valid; adding
    // skins later could move them.
    m.defaultpart();
    modelunderload = &m;
    modelskin &s = m.parts[0]->skins[0];
    // Most of these commands take percentages: 50 becomes 0.5 and 150 becomes 1.5. Zero selects
    // the default, such as 0.3 for ambient or 1 for scale, and a negative value gives 0. The alpha
    // test is taken as it is and clamped to 0..1. The mdlbb script appears three times because
    // each row checks one field.
    struct row {
        const char *script;
        const float *field;
        float want;
    } rows[] = {
        {"mdlspec 0", &s.spec, 1.0f},          {"mdlspec -5", &s.spec, 0},          {"mdlspec 50", &s.spec, 0.5f},
        {"mdlambient 0", &s.ambient, 0.3f},    {"mdlambient 20", &s.ambient, 0.2f}, {"mdlglow 0", &s.glow, 3.0f},
        {"mdlglow 150", &s.glow, 1.5f},        {"mdlalphatest 2", &s.alphatest, 1}, {"mdlalphatest -1", &s.alphatest, 0},
        {"mdltranslucent 0.25", &s.translucency, 0.25f}, {"mdlfullbright 0.7", &s.fullbright, 0.7f},
        {"mdlscale 0", &m.scale, 1.0f},        {"mdlscale 200", &m.scale, 2.0f},    {"mdlscale -3", &m.scale, 0},
        {"mdlspin 90", &m.spin, 90},           {"mdlbb 3 4 0.5", &m.collideradius, 3},
        {"mdlbb 3 4 0.5", &m.collideheight, 4}, {"mdlbb 3 4 0.5", &m.eyeheight, 0.5f},
    };
    for (const row &r : rows) {
        runscript(r.script);
        EXPECT_FLOAT_EQ(*r.field, r.want) << r.script;
    }
    runscript("mdlcullface 0; mdlcollide 0; mdlellipsecollide 1; mdlshadow 0; mdlalphablend 0; mdltrans 1 2 3");
    EXPECT_FALSE(m.cullface);
    EXPECT_FALSE(m.collide);
    EXPECT_TRUE(m.ellipsecollide);
    EXPECT_FALSE(m.shadow);
    EXPECT_FALSE(s.alphablend);
    expectvec(m.translate, vec(1, 2, 3), "translate");
    // Both a NaN and an infinity become 0. Let through, they would spread into every vertex once
    // the meshes are scaled.
    runscript("mdltrans nan inf 1");
    expectvec(m.translate, vec(0, 0, 1), "no NaN in the translation");
    // The result is a heap string that the caller must delete.
    char *name = runscriptret("mdlname");
    EXPECT_STREQ(name, "crate");
    delete[] name;
    // An unknown shader name leaves the pointer null instead of storing something half found.
    runscript("mdlshader nosuchshader");
    EXPECT_EQ(s.shader, nullptr);
}

TEST_F(Models, SettersWalkEverySkinAndMakeTheDefaultPartFirst) {
    handmodel m("crate");
    m.overridetexture(5); // no part yet: nothing to change, and no part is made for it
    EXPECT_TRUE(m.parts.empty());
    // With no part to write to, the setter first makes one through defaultpart and then writes, so
    // the value is not lost.
    m.assignspec(0.5f);
    ASSERT_EQ(m.parts.length(), 1);
    EXPECT_FLOAT_EQ(m.parts[0]->skins[0].spec, 0.5f);
    // Part 1 gets a second skin, so the loops below cover both several parts and several skins
    // within a part.
    m.defaultpart();
    m.parts[1]->skins.add(modelskin(m.parts[1]));
    m.overridetexture(7);
    m.assignglow(2);
    for (int p = 0; p < 2; p++)
        for (int k = 0; k < m.parts[p]->skins.length(); k++) {
            EXPECT_EQ(m.parts[p]->skins[k].overrideslot, 7);
            EXPECT_FLOAT_EQ(m.parts[p]->skins[k].glow, 2);
        }
    gltexture cube;
    modelskin &s = m.parts[0]->skins[0];
    m.assignenvmap(0.2f, 0, &cube); // max 0: only the cube map
    EXPECT_EQ(s.envmap, &cube);
    EXPECT_EQ(s.envmapmax, 0);
    EXPECT_EQ(s.envmapmin, 0);
    s.envmap = nullptr;
    // A maximum of 0 and no cube map is a request without content, so the cube map cleared above
    // stays cleared.
    m.assignenvmap(0.2f, 0, nullptr);
    EXPECT_EQ(s.envmap, nullptr);
    m.assignenvmap(0.2f, 0.8f, nullptr);
    EXPECT_FLOAT_EQ(s.envmapmin, 0.2f);
    EXPECT_FLOAT_EQ(s.envmapmax, 0.8f);
    // Fresh skins and parts carry the documented defaults.
    modelskin d(m.parts[0]);
    EXPECT_EQ(d.tex, fallbacktexture);
    EXPECT_EQ(d.masks, fallbacktexture);
    EXPECT_FLOAT_EQ(d.spec, 1);
    EXPECT_FLOAT_EQ(d.ambient, 0.3f);
    EXPECT_FLOAT_EQ(d.glow, 3);
    EXPECT_FLOAT_EQ(d.translucency, 0.5f);
    EXPECT_FLOAT_EQ(d.alphatest, 0.9f);
    EXPECT_TRUE(d.alphablend);
    // The first part follows the pitch by default and later parts do not.
    EXPECT_FLOAT_EQ(m.parts[0]->pitchscale, 1);
    EXPECT_FLOAT_EQ(m.parts[1]->pitchscale, 0);
    animchoice c;
    // An arbitrary number. It has to survive the call, because the fallback supplies just a frame
    // and a range: frame 0, one frame long.
    c.anim = 77;
    m.parts[0]->defaultframes(c, ANIM_IDLE, 3, nullptr);
    EXPECT_EQ(c.frame, 0);
    EXPECT_EQ(c.range, 1);
    EXPECT_EQ(c.anim, 77);
}

// --- md2 and md3 part commands ---

namespace {

// An md3 under load whose parts read hand-built files: "legs" has 100 frames and three tags.
struct Md3Commands : Models {
    handmodel *m = nullptr;
    void SetUp() override {
        // The base set-up comes first, since it installs the sandbox in which these files are
        // registered.
        Models::SetUp();
        meshfiles["packages/models/hero/legs.md3"] = [](const char *path) {
            meshgroup *g = newgroup(path, 100);
            std::vector<vec> p;
            // All 100 frames hold the same triangle (0,0,0), (1,0,0), (0,1,0). The frames matter
            // for range checks, not for movement.
            for (int f = 0; f < 100; f++)
                for (int v = 0; v < 3; v++) p.push_back(vec(float(v == 1), float(v == 2), 0));
            addmesh(*g, "legs", 3, p, {0, 1, 2});
            addmesh(*g, "belt", 3, p, {0, 1, 2});
            // One origin for each tag of each frame: 100 x 3 = 300.
            std::vector<vec> origins(300, vec(0, 0, 5));
            settags(*g, {"tag_floor", "tag_knee", "tag_torso"}, origins);
            return g;
        };
        meshfiles["packages/models/hero/head.md3"] = [](const char *path) {
            meshgroup *g = newgroup(path, 1);
            addbox(*g, vec(0, 0, 0), vec(1, 1, 1));
            return g;
        };
        // Made directly and not through the manager, so freeallmodels does not know it and
        // TearDown deletes it.
        m = new handmodel("hero");
        md3underload = m;
        // The md3 commands put this folder in front of the file names they are given.
        copystring(md3dir, "packages/models/hero");
    }
    void TearDown() override {
        // The pointer is cleared before the model goes, and the base TearDown runs last so that
        // this deletion is counted before the counters are zeroed.
        md3underload = nullptr;
        delete m;
        Models::TearDown();
    }
};

} // namespace

TEST_F(Md3Commands, LoadAddsPartsWithOneSkinPerMesh) {
    consolecapture c;
    runscript("md3load legs.md3; md3load missing.md3; md3load head.md3");
    EXPECT_EQ(printed(c), std::vector<std::string>{"could not load packages/models/hero/missing.md3"});
    // The missing file still took part number 1, so the head is part 2 and links that name parts
    // by number keep their meaning.
    ASSERT_EQ(m->parts.length(), 3);
    EXPECT_EQ(m->parts[0]->skins.length(), 2);
    EXPECT_EQ(m->parts[1]->meshes, nullptr); // the missing file leaves a part without meshes
    EXPECT_EQ(m->parts[2]->index, 2);
    EXPECT_EQ(m->parts[0]->skins[1].owner, m->parts[0]);
    EXPECT_FLOAT_EQ(m->parts[0]->pitchscale, 1);
    EXPECT_FLOAT_EQ(m->parts[2]->pitchscale, 0);
    // A path cut at 260 bytes names some other file and is not read.
    int before = opens;
    runscript(("md3load " + std::string(300, 'y') + ".md3").c_str());
    // The count of reads has not moved: the over-long path is turned away before the file lookup,
    // yet a part is still added.
    EXPECT_EQ(opens, before);
    EXPECT_EQ(m->parts.last()->meshes, nullptr);
}

TEST_F(Md3Commands, Pitch) {
    runscript("md3load legs.md3; md3load head.md3");
    vertpart &p = *m->parts[1];
    // Equal limits of 0 and 0 mean no limits were given. They become 360 times the scale on both
    // sides: 360 for scale 1, 180 for 0.5, and 720 for the md2 with scale 2.
    runscript("md3pitch 1 0 0 0");
    EXPECT_FLOAT_EQ(p.pitchmin, -360);
    EXPECT_FLOAT_EQ(p.pitchmax, 360);
    runscript("md3pitch 0.5 10 -20 20");
    EXPECT_FLOAT_EQ(p.pitchscale, 0.5f);
    EXPECT_FLOAT_EQ(p.pitchoffset, 10);
    EXPECT_FLOAT_EQ(p.pitchmin, -20);
    EXPECT_FLOAT_EQ(p.pitchmax, 20);
    runscript("md3pitch 0.5 0 0 0");
    EXPECT_FLOAT_EQ(p.pitchmin, -180);
    EXPECT_FLOAT_EQ(m->parts[0]->pitchscale, 1); // only the last part
    // md2pitch works the same on the md2 under load.
    md2 *saved = md2underload;
    // The two model kinds keep separate pointers for the model under load, so the md2 command
    // needs its own model here.
    md2 two("two");
    two.parts.add(new md2part(&two, 0));
    md2underload = &two;
    runscript("md2pitch 2 1 0 0");
    EXPECT_FLOAT_EQ(two.parts[0]->pitchmin, -720);
    EXPECT_FLOAT_EQ(two.parts[0]->pitchoffset, 1);
    // Restored before the local model goes out of scope, as the global would otherwise point at a
    // dead stack object.
    md2underload = saved;
}

TEST_F(Md3Commands, AnimationRanges) {
    runscript("md3load legs.md3");
    vertpart &p = *m->parts[0];
    // The pattern is matched word by word against the names, so "gun *" reaches both "gun shoot"
    // and "gun idle" with one command.
    runscript("md3anim \"gun *\" 10 5 20 3");
    ASSERT_NE(p.anims, nullptr);
    for (int id : {ANIM_GUNSHOOT, ANIM_GUNIDLE}) {
        ASSERT_EQ(p.anims[id].length(), 1) << id;
        EXPECT_EQ(p.anims[id][0].frame, 10);
        EXPECT_EQ(p.anims[id][0].range, 5);
        EXPECT_FLOAT_EQ(p.anims[id][0].speed, 20);
        EXPECT_EQ(p.anims[id][0].priority, 3);
    }
    // Ranges add up instead of replacing each other: idle gets one from each command and forward
    // one from the first.
    runscript("md3anim \"idle|forward\" 0 40 10 0; md3anim idle 40 10 10 0");
    EXPECT_EQ(p.anims[ANIM_IDLE].length(), 2);
    EXPECT_EQ(p.anims[ANIM_IDLE][1].frame, 40);
    EXPECT_EQ(p.anims[ANIM_FORWARD].length(), 1);
    EXPECT_EQ(p.anims[ANIM_DEAD].length(), 0);
    // A range is valid when the frame is not negative, the range is at least 1, and both together
    // stay within the 100 frames: 90 + 20 = 110 is refused, while 90 + 10 = 100 below is accepted.
    struct row {
        const char *script, *line;
    } rows[] = {
        {"md3anim sprint 0 1 10 0", "could not find animation sprint"},
        {"md3anim idle 90 20 10 0", "invalid frame 90, range 20 in model hero"},
        {"md3anim idle 0 0 10 0", "invalid frame 0, range 0 in model hero"},
        {"md3anim idle -1 5 10 0", "invalid frame -1, range 5 in model hero"},
        // frame + range would wrap round in 32 bits
        {"md3anim idle 2147483647 1 10 0", "invalid frame 2147483647, range 1 in model hero"},
        {"md3anim idle 50 2147483647 10 0", "invalid frame 50, range 2147483647 in model hero"},
    };
    for (const row &r : rows) {
        consolecapture c;
        runscript(r.script);
        EXPECT_EQ(printed(c), std::vector<std::string>{r.line}) << r.script;
    }
    // Refused ranges leave the list as it was, with no partial entry.
    EXPECT_EQ(p.anims[ANIM_IDLE].length(), 2);
    runscript("md3anim idle 90 10 10 0"); // the last frame is in range
    EXPECT_EQ(p.anims[ANIM_IDLE].length(), 3);
    // A part without meshes has no frames at all.
    runscript("md3load missing.md3");
    // The command works on the last part, which is now the one whose file was missing, so even
    // frame 0 with range 1 is out of range.
    consolecapture c;
    runscript("md3anim idle 0 1 10 0");
    EXPECT_EQ(printed(c), std::vector<std::string>{"invalid frame 0, range 1 in model hero"});
}

TEST_F(Md3Commands, Md2AnimationRanges) {
    md2 *saved = md2underload;
    md2 two("two");
    md2part *p = new md2part(&two, 0);
    two.parts.add(p);
    // Ten frames and no meshes are enough, since the check looks at the frame count. 2 + 3 = 5
    // fits; 9 + 2 = 11 does not.
    meshgroup *g = newgroup("two", 10);
    p->meshes = g;
    md2underload = &two;
    consolecapture c;
    runscript("md2anim pain 2 3 5 1; md2anim pain 9 2 5 1");
    EXPECT_EQ(printed(c), std::vector<std::string>{"invalid frame 9, range 2 in model two"});
    ASSERT_NE(p->anims, nullptr);
    EXPECT_EQ(p->anims[ANIM_PAIN].length(), 1);
    md2underload = saved;
    delete g;
}

TEST_F(Md3Commands, Links) {
    runscript("md3load legs.md3; md3load head.md3");
    // Links are stored by tag number, so linking tag_torso, tag 2, grows the list to three
    // entries. The two before it must come out as empty links with a null part, because code that
    // walks the list meets them too.
    runscript("md3link 0 1 tag_torso");
    vertpart &legs = *m->parts[0];
    ASSERT_EQ(legs.links.length(), 3);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(legs.links[i].part, nullptr);
        EXPECT_EQ(legs.links[i].anim, -1);
    }
    EXPECT_EQ(legs.links[2].part, m->parts[1]);
    EXPECT_EQ(legs.links[2].anim, -1);
    EXPECT_EQ(legs.links[2].basetime, 0);
    struct row {
        const char *script, *line;
    } rows[] = {
        {"md3link 0 2 tag_torso", "no models loaded to link"},
        {"md3link -1 0 tag_torso", "no models loaded to link"},
        {"md3link 0 1 tag_nose", "could not link model hero"},
        {"md3link 1 0 tag_torso", "could not link model hero"}, // the head has no tags
    };
    for (const row &r : rows) {
        consolecapture c;
        runscript(r.script);
        EXPECT_EQ(printed(c), std::vector<std::string>{r.line}) << r.script;
    }
    // None of the failed commands may add or grow links.
    EXPECT_EQ(legs.links.length(), 3);
}

TEST_F(Md3Commands, PerMeshSettings) {
    runscript("md3load legs.md3");
    vertpart &p = *m->parts[0];
    // An asterisk reaches both meshes, a name reaches its own mesh, and an unknown name changes
    // nothing and stops nothing after it. The values follow the general commands: -1 clamps to 0,
    // 50 becomes 0.5, and 0 selects the default 0.3.
    runscript("md3alphatest * -1; md3spec belt 50; md3glow nosuchmesh 10; md3ambient * 0; md3alphablend legs 0");
    EXPECT_FLOAT_EQ(p.skins[0].alphatest, 0);
    EXPECT_FLOAT_EQ(p.skins[1].alphatest, 0);
    EXPECT_FLOAT_EQ(p.skins[0].spec, 1);
    EXPECT_FLOAT_EQ(p.skins[1].spec, 0.5f);
    EXPECT_FLOAT_EQ(p.skins[0].glow, 3);
    EXPECT_FLOAT_EQ(p.skins[1].ambient, 0.3f);
    EXPECT_FALSE(p.skins[0].alphablend);
    EXPECT_TRUE(p.skins[1].alphablend);
    runscript("md3translucent * 0.2; md3fullbright belt 0.6; md3alphatest * 3");
    EXPECT_FLOAT_EQ(p.skins[0].translucency, 0.2f);
    EXPECT_FLOAT_EQ(p.skins[1].fullbright, 0.6f);
    EXPECT_FLOAT_EQ(p.skins[0].alphatest, 1);
    // Scrolling is for the fixed-function path, bump maps for shaders.
    int savedpath = shaderpath;
    // On a shader path the scroll command leaves the skin untouched; the same command takes effect
    // once the path is 0.
    shaderpath = 2;
    runscript("md3scroll * 1 2");
    EXPECT_FLOAT_EQ(p.skins[0].scrollu, 0);
    shaderpath = 0;
    runscript("md3scroll * 1 2; md3bumpmap * skin.png normals.png");
    EXPECT_FLOAT_EQ(p.skins[0].scrollu, 1);
    EXPECT_FLOAT_EQ(p.skins[1].scrollv, 2);
    // The tangents a bump map needs are not computed when shaders are off.
    EXPECT_EQ(p.meshes->meshes[0]->bumpverts, nullptr);
    shaderpath = savedpath;
}

TEST_F(Md3Commands, SkinsComeFromTheModelFolder) {
    runscript("md3load legs.md3");
    // Entered under the exact names md3skin will build, so the pointers can be compared without
    // any image files.
    gltexture *skin = entertexture("packages/models/hero/legs.png");
    gltexture *masks = entertexture("<ffmask:25>packages/models/hero/legsmask.png");
    gltexture *plainmasks = entertexture("packages/models/hero/legsmask.png");
    int savedpath = shaderpath;
    shaderpath = 0;
    // With shaders off the masks are looked up under the name with the ffmask prefix, and on a
    // shader path under the plain name. Both are entered, so picking the wrong form would show as
    // a different pointer.
    runscript("md3skin legs legs.png legsmask.png 0.8 0.1; md3skin belt legs.png \"\" 0.8 0.1");
    vertpart &p = *m->parts[0];
    EXPECT_EQ(p.skins[0].tex, skin);
    EXPECT_EQ(p.skins[0].masks, masks);
    EXPECT_FLOAT_EQ(p.skins[0].envmapmax, 0.8f);
    EXPECT_FLOAT_EQ(p.skins[0].envmapmin, 0.1f);
    EXPECT_EQ(p.skins[1].tex, skin);
    EXPECT_EQ(p.skins[1].masks, fallbacktexture); // no masks: the envmap values are ignored
    EXPECT_FLOAT_EQ(p.skins[1].envmapmax, 0);
    shaderpath = 2;
    runscript("md3skin belt legs.png legsmask.png 0.5 0");
    EXPECT_EQ(p.skins[1].masks, plainmasks);
    shaderpath = savedpath;
}

TEST_F(Md3Commands, BumpMapTangents) {
    // A quad mapped straight (u along x, v along y) and a triangle whose texture coordinates coincide.
    meshfiles["packages/models/hero/flat.md3"] = [](const char *path) {
        // The quad has side 1 in frame 0 and side 2 in frame 1. Its tangents must come out with
        // length 1 in both, which fails if they are not normalised or are computed for one frame
        // only.
        meshgroup *g = newgroup(path, 2);
        std::vector<vec> p;
        for (int f = 0; f < 2; f++) {
            float k = f + 1.0f;
            for (vec v : {vec(0, 0, 0), vec(k, 0, 0), vec(k, k, 0), vec(0, k, 0), vec(5, 5, 0), vec(6, 5, 0), vec(5, 6, 0)})
                p.push_back(v);
        }
        // Vertices 4 to 6 all sit at (0.5, 0.5) in the texture, so their triangle gives no
        // direction for u and a plain division would be by zero.
        addmesh(*g, "flat", 7, p, {0, 1, 2, 0, 2, 3, 4, 5, 6}, {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
        return g;
    };
    runscript("md3load flat.md3");
    int savedpath = shaderpath;
    shaderpath = 2;
    runscript("md3bumpmap * bump.png normal.png");
    shaderpath = savedpath;
    vertpart &p = *m->parts[0];
    EXPECT_EQ(p.skins[0].bumptex, fallbacktexture);
    modelmesh &mesh = *p.meshes->meshes[0];
    ASSERT_NE(mesh.bumpverts, nullptr);
    for (int f = 0; f < 2; f++)
        for (int v = 0; v < 7; v++) {
            // Four floats per vertex and frame, a tangent and a sign. Vertex 2 of frame 1 begins
            // at (7 + 2) x 4 = 36.
            const float *t = mesh.bumpverts + (f * 7 + v) * 4;
            for (int k = 0; k < 4; k++) EXPECT_TRUE(std::isfinite(t[k])) << f << " " << v;
            if (v < 4) {
                EXPECT_NEAR(t[0], 1, 1e-5f);
                EXPECT_NEAR(t[1], 0, 1e-5f);
                EXPECT_NEAR(t[2], 0, 1e-5f);
                EXPECT_EQ(t[3], 1); // (n x t) . b = ((0,0,1) x (1,0,0)) . (0,1,0) > 0
            } else {
                // A vertex without a usable texture direction gets a zero tangent instead of a
                // NaN. Its sign is just required to be finite.
                EXPECT_EQ(t[0], 0);
                EXPECT_EQ(t[1], 0);
                EXPECT_EQ(t[2], 0);
            }
        }
}

// --- names and skins ---

TEST(ModelNames, AnimationNamesAndPatterns) {
    EXPECT_STREQ(animnames[ANIM_DEAD], "dead");
    EXPECT_STREQ(animnames[ANIM_GUNSHOOT], "gun shoot");
    EXPECT_STREQ(animnames[ANIM_TRIGGER], "trigger");
    // An asterisk takes the rest of the current word, needs at least one character and does not
    // cross a space. So "*" fails on "gun shoot", "gun *" fails on "gun ", and "*e" fails on
    // "idle" because nothing is left for the e. Bars separate alternatives, and an empty one
    // matches nothing here.
    struct row {
        const char *name, *pattern;
        bool match;
    } rows[] = {
        {"gun shoot", "gun *", true}, {"gun idle", "gun *", true},    {"gun", "gun *", false},
        {"gun ", "gun *", false},     {"idle", "*", true},            {"gun shoot", "*", false},
        {"idle", "idle|forward", true}, {"forward", "idle|forward", true}, {"left", "idle|forward", false},
        {"idle", "idl", false},       {"idl", "idle", false},         {"idle", "i*", true},
        {"idle", "*e", false},        {"idle", "", false},            {"idle", "|idle", true},
        {"gun idle", "* *", true},    {"gun shoot", "gun shoot", true}, {"powerup", "shield|power*", true},
    };
    for (const row &r : rows) EXPECT_EQ(matchnamepattern(r.name, r.pattern), r.match) << r.name << " ~ " << r.pattern;
}

TEST(ModelNames, SkinsAreSearchedInOrder) {
    int savedpath = shaderpath;
    shaderpath = 0;
    // The model's own folder wins over its parent, and each file is searched for on its own: gem
    // takes its skin from its own folder and its masks from the parent.
    gltexture *ownpng = entertexture("packages/models/items/gem/skin.png");
    gltexture *parentjpg = entertexture("packages/models/items/skin.jpg");
    gltexture *parentmasks = entertexture("<ffmask:25>packages/models/items/masks.png");
    entertexture("packages/models/items/masks.png"); // the shader form, not used without shaders
    gltexture *skin = nullptr, *masks = nullptr;
    findmodelskins("items/gem", "items", skin, masks);
    EXPECT_EQ(skin, ownpng);
    EXPECT_EQ(masks, parentmasks);
    // Rock has nothing of its own, so the search reaches the parent's jpg. The third call finds
    // nothing anywhere and must overwrite both results with the fallback texture.
    findmodelskins("items/rock", "items", skin, masks);
    EXPECT_EQ(skin, parentjpg);
    findmodelskins("other/rock", "other", skin, masks);
    EXPECT_EQ(skin, fallbacktexture);
    EXPECT_EQ(masks, fallbacktexture);
    // A path cut at 260 bytes is skipped rather than given a png ending in the wrong place; the
    // parent folder is still searched.
    std::string longname = "items/" + std::string(235, 'q');
    fixedstring cut;
    formatstr(cut, "packages/models/%s/skin.jpg", longname.c_str());
    // The full path would be 16 + 241 + 9 = 266 characters, so formatstr cuts it to 259. Writing
    // "png" over the last three characters then forms the wrong name that a careless search would
    // build, and entering it below would make such a search succeed.
    ASSERT_EQ(strlen(cut), 259u);
    memcpy(cut + 256, "png", 3);
    entertexture(cut);
    findmodelskins(longname.c_str(), "items", skin, masks);
    EXPECT_EQ(skin, parentjpg);
    shaderpath = savedpath;
}

// --- scaled copies of shared groups ---

namespace {

meshgroup *scalegroup() {
    // Two frames of two vertices and one tag, with coordinates that differ on every axis of the
    // first vertex, so a mixed-up axis, frame or tag would show.
    meshgroup *g = newgroup("scaled", 2);
    addmesh(*g, "m", 2, {vec(1, 2, 3), vec(-1, 0, 4), vec(2, 2, 2), vec(0, 0, 0)}, {0, 1, 1});
    settags(*g, {"tag_weapon"}, {vec(1, 1, 1), vec(2, 0, 0)});
    return g;
}

vec position(const meshgroup &g, int f, int v) {
    // The first three floats of a vertex are its normal; the position follows.
    const float *p = g.meshes[0]->vertex(f, v) + 3;
    return vec(p[0], p[1], p[2]);
}

} // namespace

TEST(ScaledMeshes, SharedRescaledInPlaceOrCopied) {
    meshgroup *g = scalegroup();
    vec t(1, 0, -1);
    // Unused: rescaled in place, to (file + t) x s.
    EXPECT_EQ(scaledmeshes(g, 2, t), g);
    // The share count rises with each successful request. It decides what the next request with
    // another scale does: at 0 the group is rescaled in place, above 0 it is copied.
    EXPECT_EQ(g->sharecount, 1);
    // From the file's (1, 2, 3): (1 + 1) x 2, (2 + 0) x 2 and (3 - 1) x 2, so 4 on every axis.
    expectvec(position(*g, 0, 0), vec(4, 4, 4), "in place");
    expectvec(position(*g, 1, 1), vec(2, 0, -2), "frame 1");
    expectvec(g->tags[1].origin, vec(6, 0, -2), "tag origin");
    EXPECT_EQ(scaledmeshes(g, 2, t), g);
    EXPECT_EQ(g->sharecount, 2);
    // Another scale: a copy in the chain, made from the shared group.
    meshgroup *c = scaledmeshes(g, 0.5f, vec());
    ASSERT_NE(c, g);
    EXPECT_EQ(g->next, c);
    EXPECT_EQ(c->sharecount, 1);
    EXPECT_STREQ(c->name, "scaled");
    // The copy needs its own name string, or both groups would free the same one.
    EXPECT_NE(c->name, g->name);
    EXPECT_EQ(c->meshes[0]->group, c);
    EXPECT_STREQ(c->tags[0].name, "tag_weapon");
    // The shared group holds (4, 4, 4) by now, so its scaling is undone first: 4 / 2 - 1 = 1, 4 /
    // 2 = 2 and 4 / 2 + 1 = 3. Half of that is (0.5, 1, 1.5).
    expectvec(position(*c, 0, 0), vec(0.5f, 1, 1.5f), "copy");
    expectvec(position(*g, 0, 0), vec(4, 4, 4), "the shared group is untouched");
    EXPECT_EQ(scaledmeshes(g, 2, t), g);
    EXPECT_EQ(scaledmeshes(g, 0.5f, vec()), c);
    EXPECT_EQ(c->sharecount, 2);
    delete g;
}

TEST(ScaledMeshes, RescalingTwiceEqualsScalingOnce) {
    meshgroup *a = scalegroup(), *b = scalegroup();
    scaledmeshes(a, 3, vec(1, 1, 1));
    // This brings back in-place rescaling. Group a goes from the file's (1, 2, 3) to (6, 9, 12)
    // and then to (-0.25, 0.5, 2), the same as b reaches in one step; scaling the already scaled
    // values would give something else.
    a->sharecount = 0; // as if nobody used it yet
    scaledmeshes(a, 0.25f, vec(-2, 0, 5));
    scaledmeshes(b, 0.25f, vec(-2, 0, 5));
    for (int f = 0; f < 2; f++)
        for (int v = 0; v < 2; v++) expectvec(position(*a, f, v), position(*b, f, v), "positions");
    expectvec(a->tags[1].origin, b->tags[1].origin, "tags");
    delete a;
    delete b;
}

TEST(ScaledMeshes, CopiesKeepTangentsAndZeroScalesLoseNothing) {
    meshgroup *g = scalegroup();
    modelmesh &m = *g->meshes[0];
    // Two frames of two vertices with four floats each. The numbers 0 to 15 are just easy to
    // recognise.
    m.bumpverts = new float[2 * 2 * 4];
    for (int i = 0; i < 16; i++) m.bumpverts[i] = float(i);
    scaledmeshes(g, 1, vec());
    // Marks the group as in use, so the next scale must make a copy.
    g->sharecount = 1;
    meshgroup *c = scaledmeshes(g, 2, vec());
    ASSERT_NE(c, g);
    ASSERT_NE(c->meshes[0]->bumpverts, nullptr);
    // Tangents are directions, so the copy takes them over without applying the scale.
    for (int i = 0; i < 16; i++) EXPECT_EQ(c->meshes[0]->bumpverts[i], float(i));
    delete g;
    // A model scaled to 0 first must not leave the file's positions lost to later scales.
    meshgroup *z = scalegroup();
    // Scaling by 0 cannot be undone by dividing, so the original positions have to survive
    // somewhere for the next request.
    meshgroup *flat = scaledmeshes(z, 0, vec());
    expectvec(position(*flat, 0, 0), vec(0, 0, 0), "squashed");
    meshgroup *later = scaledmeshes(z, 2, vec());
    expectvec(position(*later, 0, 0), vec(2, 4, 6), "the file's positions, doubled");
    // The flattened version is found again like one of any other scale, without a further copy.
    EXPECT_EQ(scaledmeshes(z, 0, vec()), flat);
    delete z;
}

// --- boxes and triangles ---

namespace {

// Part 0: an empty mesh and a box (0..4, 0..2, 0..1) in frame 0, moved up by 10 in frame 1, with two
// tags; part 1, linked at tag 1, a unit cube; part 2, linked to nothing, far away.
struct linkedmodel {
    // Constructed before the groups and filled by hand, so nothing here goes through the manager
    // or the mesh files.
    handmodel m{"linked"};
    meshgroup *body, *gun, *stray;
    linkedmodel() {
        body = newgroup("body", 2);
        addmesh(*body, "nothing", 0, {}, {});
        std::vector<vec> p;
        for (int f = 0; f < 2; f++)
            for (int i = 0; i < 8; i++) p.push_back(vec(i & 1 ? 4.f : 0.f, i & 2 ? 2.f : 0.f, (i & 4 ? 1.f : 0.f) + f * 10));
        addmesh(*body, "box", 8, p, {0, 1, 3, 0, 3, 2});
        // tag 1 turns x into y and sits at (10, 0, 0) in frame 0
        settags(*body, {"tag_a", "tag_weapon"}, {vec(0, 0, 0), vec(10, 0, 0), vec(0, 0, 0), vec(0, 0, 20)});
        // Axes tell where the part's own x, y and z end up. The gun's far corner (2, 1, 1) becomes
        // 2 along y, 1 along -x and 1 up from (10, 0, 0), which is (9, 2, 1). Frame 1 keeps the
        // identity axes.
        body->tags[1].axis1 = vec(0, 1, 0);
        body->tags[1].axis2 = vec(-1, 0, 0);
        gun = newgroup("gun", 1);
        addbox(*gun, vec(0, 0, 0), vec(2, 1, 1));
        stray = newgroup("stray", 1);
        // Far enough away that including this part by mistake would stretch any box beyond doubt.
        addbox(*stray, vec(100, 100, 100), vec(101, 101, 101));
        meshgroup *groups[3] = {body, gun, stray};
        for (int i = 0; i < 3; i++) {
            vertpart *part = new vertpart(&m, i);
            part->meshes = groups[i];
            for (int k = 0; k < groups[i]->meshes.length(); k++) part->skins.add(modelskin(part));
            m.parts.add(part);
        }
        // The link number is the tag number: the first stays empty for tag_a and the second
        // carries the gun on tag_weapon.
        m.parts[0]->links.add();
        m.parts[0]->links.add().part = m.parts[1];
    }
    ~linkedmodel() {
        // These groups did not come from the mesh file lookup, so they are freed here.
        delete body;
        delete gun;
        delete stray;
    }
};

} // namespace

TEST(ModelBoxes, FrameBoxFollowsLinks) {
    linkedmodel lm;
    vec c, h;
    lm.m.framebox(0, c, h);
    // body (0..4, 0..2, 0..1); the gun (0..2, 0..1, 0..1) turned and moved: x 9..10, y 0..2, z 0..1
    expectvec(c - h, vec(0, 0, 0), "minimum");
    // The box is returned as centre and half size, so the corners are the centre minus and plus
    // the half size. The maximum x of 10 comes from the gun, since the body ends at 4.
    expectvec(c + h, vec(10, 2, 1), "maximum");
    lm.m.framebox(1, c, h);
    // frame 1: the body is up by 10 and the gun is at (0, 0, 20); the gun has one frame only
    expectvec(c - h, vec(0, 0, 10), "frame 1 minimum");
    expectvec(c + h, vec(4, 2, 21), "frame 1 maximum");
    // Frame 7 falls back to frame 1 for the body and frame 0 for the gun, so the result equals
    // that of frame 1.
    lm.m.framebox(7, c, h); // past every group's frames: their last ones
    expectvec(c + h, vec(4, 2, 21), "clamped frame");
    // The cache computes it once.
    vec cc, ch;
    lm.m.cachedbox(cc, ch);
    expectvec(lm.m.bbradius, vec(5, 1, 0.5f), "cached");
    // Without a part nothing is written.
    handmodel empty("empty");
    c = vec(7, 7, 7);
    empty.framebox(0, c, h);
    expectvec(c, vec(7, 7, 7), "untouched");
}

TEST(ModelBoxes, SeedComesFromTheFirstMeshWithVertices) {
    // all of the box at x >= 5: a seed of (0, 0, 0) would stretch it
    handmodel m("seeded");
    meshgroup *g = newgroup("seeded", 1);
    // An empty mesh in front has no vertex to start the box from, so the search must pass on to
    // the next one.
    addmesh(*g, "nothing", 0, {}, {});
    addmesh(*g, "far", 2, {vec(5, 6, 7), vec(8, 9, 10)}, {});
    vertpart *p = new vertpart(&m, 0);
    p->meshes = g;
    m.parts.add(p);
    vec c, h;
    m.framebox(0, c, h);
    // Halfway between (5, 6, 7) and (8, 9, 10).
    expectvec(c, vec(6.5f, 7.5f, 8.5f), "centre");
    expectvec(h, vec(1.5f, 1.5f, 1.5f), "half");
    delete g;
}

TEST(ModelTriangles, CollectedThroughLinksWithAlphaTexturesOnly) {
    linkedmodel lm;
    gltexture alpha, plain;
    // A skin of 32 bits per pixel can have clear texels, so its triangles keep the texture for the
    // alpha test. At 24 bits they store null and count as solid.
    alpha.bpp = 32;
    plain.bpp = 24;
    // Skin 1, because the body's mesh 0 is the empty one and the box is mesh 1.
    lm.m.parts[0]->skins[1].tex = &plain;
    lm.m.parts[1]->skins[0].tex = &alpha;
    lm.m.parts[1]->meshes->meshes[0]->tcverts[2] = 0.25f; // u of vertex 1
    modelraytree *t = lm.m.buildcollidetree();
    ASSERT_NE(t, nullptr);
    // The second call must return the stored tree instead of building another and losing the
    // first.
    EXPECT_EQ(lm.m.buildcollidetree(), t);
    EXPECT_EQ(lm.m.collisiontree, t);
    // two of the body, twelve of the gun, none of the stray part
    ASSERT_EQ(t->tris.length(), 14);
    EXPECT_EQ(t->tris[0].tex, nullptr);
    // The tree stores edges from the first corner, so the second corner is v0 + e1.
    expectvec(t->tris[0].v0 + t->tris[0].e1, vec(4, 0, 0), "body corner");
    EXPECT_EQ(t->tris[2].tex, &alpha);
    expectvec(t->tris[2].v0, vec(10, 0, 0), "gun corner 0 at the tag");
    // Corner 1 is (2, 0, 0) in the gun's own frame. Turned onto y and moved by (10, 0, 0), it is
    // (10, 2, 0).
    expectvec(t->tris[2].v0 + t->tris[2].e1, vec(10, 2, 0), "gun corner 1 turned onto y");
    EXPECT_FLOAT_EQ(t->tris[2].tc[2], 0.25f);
    expectvec(t->bbmin, vec(0, 0, 0), "tree box");
    expectvec(t->bbmax, vec(10, 2, 1), "tree box");
    // A model without parts gets a tree over nothing.
    handmodel empty("empty");
    // The tree must exist even when it is empty, so that callers can trace through it without a
    // null check.
    ASSERT_NE(empty.buildcollidetree(), nullptr);
    EXPECT_EQ(empty.collisiontree->tris.length(), 0);
}

// --- rays and bodies against map models ---

namespace {

// A map-model entity whose slot holds a hand-built model: x 10..20, y -2..2, z 0..4 in its own frame.
struct MapModelRays : Models {
    handmodel *m = nullptr;
    worldentity e;
    void SetUp() override {
        Models::SetUp();
        meshfiles["packages/models/beam/tris.hand"] = [](const char *path) {
            meshgroup *g = newgroup(path, 1);
            addbox(*g, vec(10, -2, 0), vec(20, 2, 4));
            return g;
        };
        runscript("mmodel beam");
        // The cast holds because makehand is the only maker in the sandbox.
        m = static_cast<handmodel *>(acquiremodel(nullptr, 0, false));
        ASSERT_NE(m, nullptr);
        e.type = ET_MAPMODEL;
        e.o = vec(100, 100, 100);
    }
    bool ray(const vec &o, const vec &d, float radius, int mode, float &dist) {
        // The distance is written just on a hit, so the tests preset it to 777 and expect that
        // value back after a miss.
        return raymapmodel(e, o, d, radius, mode, dist);
    }
};

} // namespace

TEST_F(MapModelRays, TheBoxStopsRaysInTheModelsFrame) {
    // A radius of 0 means no limit. Yaw is rounded to the nearest multiple of 15, as 7 to 0 and 8
    // to 15, and 180 degrees is the unturned position: at yaw 0 the model's x 10..20 lands on 100
    // - 20 to 100 - 10, which is 80..90.
    struct row {
        int yaw;
        vec o, d;
        float radius, want; // want < 0: a miss
    } rows[] = {
        // yaw 0 turns the model half round: its box lies at x 80..90
        {0, vec(0, 100, 102), vec(1, 0, 0), 0, 80},
        {7, vec(0, 100, 102), vec(1, 0, 0), 0, 80},     // snaps to 0
        {0, vec(0, 100, 102), vec(1, 0, 0), 50, -1},    // beyond the limit
        {0, vec(0, 100, 102), vec(-1, 0, 0), 0, -1},    // behind
        {0, vec(85, 100, 102), vec(1, 0, 0), 0, 5},     // from inside: its far side
        {-190, vec(0, 100, 102), vec(1, 0, 0), 0, 110}, // snaps to -180, unturned: x 110..120
        // yaw 90 puts it at y 80..90
        {90, vec(100, 0, 102), vec(0, 1, 0), 0, 80},
        {90, vec(0, 100, 102), vec(1, 0, 0), 0, -1},
        {270, vec(100, 0, 102), vec(0, 1, 0), 0, 110},
        // yaw 8 snaps to 15: the model's x axis points along (cos 195, sin 195); 7 snaps to 0
        {8, vec(100, 100, 102), vec(-0.96592583f, -0.25881905f, 0), 0, 10},
        {7, vec(100, 100, 102), vec(-0.96592583f, -0.25881905f, 0), 0, -1},
    };
    for (const row &r : rows) {
        e.attr1 = (int16_t)r.yaw;
        float dist = 777;
        bool hit = ray(r.o, r.d, r.radius, rayents, dist);
        EXPECT_EQ(hit, r.want >= 0) << r.yaw << " " << r.o.x << " " << r.d.x;
        EXPECT_NEAR(dist, r.want >= 0 ? r.want : 777, 1e-3f) << r.yaw << " " << r.o.x;
    }
}

TEST_F(MapModelRays, TheCollisionBoxTurnsAsTheRaysSeeTheModel) {
    // From each side, a ray at the centre of the turned box meets the model at that box's face.
    for (int yaw : {0, 90, 180, 270, 450}) {
        // 450 is a full turn more than 90 and must give the same box.
        e.attr1 = (int16_t)yaw;
        vec c, h;
        m->cachedbox(c, h);
        // The box is turned in place by the code collision uses, while the ray below turns into
        // the model's frame by its own route. The two have to agree, or bodies would stop where
        // rays pass.
        orientbox(c, h, yaw);
        vec centre = e.o + c;
        for (int axis = 0; axis < 2; axis++)
            for (int side = -1; side <= 1; side += 2) {
                // The ray starts 200 units out from the box centre and heads back to it, so it
                // meets the face after 200 less the half size: 195 along x at yaw 0, and 198 at
                // yaw 90, where the short side faces x.
                vec d, o = centre;
                d[axis] = float(-side);
                o[axis] += side * 200.0f;
                float dist = 777;
                ASSERT_TRUE(ray(o, d, 0, rayents, dist)) << yaw << " " << axis << " " << side;
                EXPECT_NEAR(dist, 200 - h[axis], 1e-3f) << yaw << " " << axis << " " << side;
            }
    }
}

TEST_F(MapModelRays, ShadowAndCollisionRules) {
    vec o(0, 100, 102), d(1, 0, 0);
    // Shadow rays ask for the shadow flag and ignore collide; entity rays ask for collide, except
    // in the rayentboxes mode. The trigger values that let shadow rays pass do not affect the
    // other modes.
    struct row {
        bool shadow, collide;
        int trigger, mode;
        bool hit;
    } rows[] = {
        {true, true, 0, rayshadow, true},       {true, true, 1, rayshadow, true},   // flag word 0
        {true, true, 9, rayshadow, false},      {true, true, 12, rayshadow, false}, // bit 0, bit 3
        {false, true, 0, rayshadow, false},     {true, false, 0, rayshadow, true},
        {true, false, 0, rayents, false},       {true, false, 0, rayentboxes, true},
        {false, true, 9, raymodelpolys, true},  {true, true, 0, rayalphapolys, true},
    };
    for (const row &r : rows) {
        m->shadow = r.shadow;
        m->collide = r.collide;
        e.attr3 = (int16_t)r.trigger;
        float dist = 777;
        EXPECT_EQ(ray(o, d, 0, r.mode, dist), r.hit) << r.shadow << r.collide << " " << r.trigger << " " << r.mode;
        EXPECT_FLOAT_EQ(dist, r.hit ? 80 : 777);
    }
    // No model in the slot: nothing there.
    e.attr2 = 5;
    float dist = 777;
    EXPECT_FALSE(ray(o, d, 0, rayents, dist));
}

TEST_F(MapModelRays, TheTrianglesStopRaysAndGapsLetThemThrough) {
    // Two posts with a gap between them: x 10..12 and 18..20 in the model's own frame.
    meshfiles["packages/models/posts/tris.hand"] = [](const char *path) {
        // Both posts go into one group as two meshes, so their common box spans the gap and only
        // the triangles can tell that it is open.
        meshgroup *g = newgroup(path, 1);
        addbox(*g, vec(10, -2, 0), vec(12, 2, 4));
        addbox(*g, vec(18, -2, 0), vec(20, 2, 4));
        return g;
    };
    // The fixture already took slot 0 for the beam, so the posts are slot 1 and the entity is
    // switched to it.
    runscript("mmodel posts");
    e.attr2 = 1;
    e.attr1 = -190; // snaps to -180: unturned
    struct row {
        vec o, d;
        float want; // < 0: a miss
    } rows[] = {
        {vec(115, 100, 110), vec(0, 0, -1), -1}, // down through the gap
        {vec(111, 100, 110), vec(0, 0, -1), 6},  // onto the first post's top
        {vec(100, 100, 102), vec(1, 0, 0), 10},  // the nearer post, not the farther one
        {vec(130, 100, 102), vec(-1, 0, 0), 10},
        {vec(115, 100, 102), vec(1, 0, 0), 3},   // from inside the box, in the gap
    };
    // Post tops are at z 104, so a ray from 110 travels 6. Along x the posts stand at 110..112 and
    // 118..120, which gives 10 from either end and 3 from the gap at 115.
    for (const row &r : rows) {
        float dist = 777;
        bool hit = ray(r.o, r.d, 0, rayents, dist);
        EXPECT_EQ(hit, r.want >= 0) << r.o.x << "," << r.o.z;
        EXPECT_NEAR(dist, r.want >= 0 ? r.want : 777, 1e-3f) << r.o.x << "," << r.o.z;
    }
}

namespace {

// A 16-unit crate (x, y -8..8, z 0..16 about its position) standing at (512, 512, 512) in a world of air.
struct MapModelWorld : entityworldtest {
    modelsandbox models;
    void SetUp() override {
        // The world comes first, then the sandbox, and the slot must be defined before the entity
        // that uses it is linked, since linking needs the model's box.
        entityworldtest::SetUp();
        models.begin();
        runscript("mmodel crate");
        int i = addentity(ET_MAPMODEL, vec(512, 512, 512));
        relinkentity(true, i);
        ASSERT_TRUE(handler.ents[i]->linked);
    }
    void TearDown() override {
        // The world goes first, so no linked entity outlives the model it refers to.
        entityworldtest::TearDown();
        models.end();
    }
};

} // namespace

TEST_F(MapModelWorld, StopsRaysAndBodies) {
    // The crate's near side is at x 504, and 504 - 400 = 104. The second ray runs at y 540,
    // outside 504..520, and must go on far past the crate.
    EXPECT_NEAR(castworldray(vec(400, 512, 520), vec(1, 0, 0), 0, raymodelpolys), 104, 0.01f);
    EXPECT_EQ(hitentindex, 0);
    EXPECT_GT(castworldray(vec(400, 540, 520), vec(1, 0, 0), 0, raymodelpolys), 600);
    // The lean shadow walk ends at the cube whose list held the hit: no farther than the crate's top.
    EXPECT_LE(castshadowray(vec(512, 512, 600), vec(0, 0, -1), 1e16f, rayshadow | raymodelpolys), 72.01f);
    // At x 540 the ray passes beside the crate and goes on down through the air.
    EXPECT_GT(castshadowray(vec(540, 512, 600), vec(0, 0, -1), 1e16f, rayshadow | raymodelpolys), 500);
    // A body walking into the crate is stopped at its side; one beside it walks on.
    dynent d = testbody(504 - 4.1f + 1, 512, 525);
    EXPECT_FALSE(collide(&d, vec(1, 0, 0), 0, false));
    // The wall normal points back at the body, against its movement along +x.
    EXPECT_NEAR(collidewall.x, -1, 1e-4f);
    dynent beside = testbody(504 - 4.1f + 1, 540, 525);
    EXPECT_TRUE(collide(&beside, vec(1, 0, 0), 0, false));
    // Its selection box is the model's box.
    vec bo, bs;
    entityselectionbox(*handler.ents[0], bo, bs);
    // The selection box is given by its low corner and full size, not by centre and half size: 512
    // - 8 = 504, and 16 wide.
    EXPECT_NEAR(bo.x, 504, 1e-4f);
    EXPECT_NEAR(bs.x, 16, 1e-4f);
}
