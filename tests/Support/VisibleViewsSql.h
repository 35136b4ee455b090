#pragma once

// The visible-views query as the database side knows it, word for word.

#include <QString>

// The query for the schema; the schema is put into the string literals as
// given (escaped already, where it needs to be).
inline QString ExpectedVisibleViewsSql(const QString& s) {
    return QStringLiteral("select view_name  from all_views av where owner = '") + s + "'" +
           "   and (view_name like '%#_S#__' escape '#')" + "   and exists (select 1" +
           "          from dba_tab_privs" + "         where owner = '" + s + "'" +
           "           and table_name = av.view_name" + "           and privilege = 'SELECT'" +
           "           and grantee in (select granted_role from dba_role_privs where grantee = "
           "user))" +
           "union " + "select view_name" + "  from all_views av" + " where owner = '" + s + "'" +
           "   and (view_name like '%#_U#__' escape '#')" + "   and exists (select 1" +
           "          from dba_tab_privs" + "         where owner = '" + s + "'" +
           "           and table_name = av.view_name" +
           "           and privilege in ('UPDATE', 'INSERT', 'DELETE')" +
           "           and grantee in (select granted_role from dba_role_privs where grantee = "
           "user))" +
           " order by 1";
}
