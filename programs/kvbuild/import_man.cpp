// kvbuild import-man: the importer runs on the host; what it needs of the
// simulated PC is the compile of each source it writes, handed in here.
#include <string>

#include "import/import.h"
#include "maker/compiler/compiler.h"
#include "programs/kvbuild/commands.h"
#include "programs/kvbuild/edge.h"

namespace {

// Runs in a child process of the importer's, one PC per process.
int compile_on_pc(void* context, const std::string& source, const std::string& data, const std::string& required)
{
    edge_boot(static_cast<const kvbuild_globals*>(context), false);
    std::string dos_source, dos_data, dos_required;
    int status = compiler_open_primary;
    bool named = edge_dos_path(source, &dos_source) && edge_dos_path(data, &dos_data);
    if (named && required.empty())
        named = edge_beside_program(kvbuild_required_place, &dos_required);
    else if (named)
        named = edge_dos_path(required, &dos_required);
    if (named)
        status = edge_run_compiler(dos_source, dos_data, dos_required, kvbuild_default_key, 32768);
    edge_end();
    return status;
}

}  // namespace

int kvbuild_import_man(int argc, char** argv, const kvbuild_globals* globals)
{
    import_compile_link link;
    link.compile = compile_on_pc;
    link.context = const_cast<kvbuild_globals*>(globals);
    return import_man_main(argc, argv, &link);
}
